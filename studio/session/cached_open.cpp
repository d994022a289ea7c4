/*
 * Reads a cached folder's scene on a worker, can build its renderer behind that read, and hands
 * both to a session or throws both away. One process-wide slot holds the work: startRead fills it,
 * startBuild adds a build waiting on the same shared future, and take or drop empties it. The
 * folder is stamped before the read starts and again in take, so a change in between ends in a
 * drop. Nothing here locks the slot, so its callers must take turns.
 */
#include "studio/session/cached_open.h"

#include <sys/stat.h>

#include <algorithm>
#include <future>
#include <optional>

#include "app/process/log_stream.h"
#include "scene/asset.h"
#include "studio/session/early_renderer.h"

namespace cached_open {
namespace fs = std::filesystem;

namespace {

// The read's worker writes through a raw pointer to this object, so it must stay in place until
// the read has answered.
struct Started {
    fs::path folder, scene, kernels;
    FolderStamp stamp;
    std::unique_ptr<Asset> asset;  // written by the read, read once it has answered
    std::shared_future<const Asset*> read;
    EarlyRenderer early;
};

// Made once and never destroyed: a build still running when the process ends must not meet
// the state's destructor.
std::optional<Started>& started() {
    static auto* slot = new std::optional<Started>;
    return *slot;
}

// stat follows symbolic links, so a link is stamped by its target and a dangling one fails.
bool stampOf(const fs::path& path, const std::string& name, FolderStamp::Entry& entry) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    entry.name = name;
    entry.device = static_cast<unsigned long long>(st.st_dev);
    entry.inode = static_cast<unsigned long long>(st.st_ino);
    entry.size = static_cast<unsigned long long>(st.st_size);
    // Widened before multiplying: 2 s and 5 ns become 2000000005.
    entry.mtimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return true;
}

}  // namespace

FolderStamp stampFolder(const fs::path& folder) {
    FolderStamp stamp;
    FolderStamp::Entry self;
    if (!stampOf(folder, "", self)) return {};
    std::vector<FolderStamp::Entry> entries;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        FolderStamp::Entry entry;
        // One entry that vanishes between listing and stat voids the whole stamp.
        if (!stampOf(it->path(), it->path().filename().string(), entry)) return {};
        entries.push_back(std::move(entry));
    }
    if (ec) return {};
    // Directory order is unspecified; without sorting, an unchanged folder could compare as
    // different.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    stamp.entries.push_back(std::move(self));
    stamp.entries.insert(stamp.entries.end(), entries.begin(), entries.end());
    return stamp;
}

bool startRead(const fs::path& folder, const fs::path& scene) {
    drop("restarted");
    FolderStamp stamp = stampFolder(folder);
    // A readable folder yields at least its own entry, so empty can only mean failure.
    if (stamp.entries.empty()) return false;
    std::optional<Started>& slot = started();
    slot.emplace();
    Started& s = *slot;
    s.folder = folder;
    s.scene = scene;
    s.stamp = std::move(stamp);
    Started* state = &s;
    // A failed read answers null, which the waiting build and take both test for.
    s.read = std::async(std::launch::async, [state]() -> const Asset* {
                 try {
                     state->asset = std::make_unique<Asset>(state->scene);
                     return state->asset.get();
                 } catch (const std::exception& e) {
                     log_stream::writeLine("CACHED OPEN read failed: " + std::string(e.what()));
                 } catch (...) {
                     log_stream::writeLine("CACHED OPEN read failed");
                 }
                 return nullptr;
             }).share();
    log_stream::writeLine("CACHED OPEN started folder=" + log_stream::escapeValue(folder.string()));
    return true;
}

void startBuild(const fs::path& kernels, int width, int height) {
    std::optional<Started>& slot = started();
    if (!slot || slot->early.started()) return;
    slot->kernels = kernels;
    slot->early.startAfterRead(slot->read, kernels, width, height);
}

bool pending() { return started().has_value(); }

bool take(const fs::path& scene, const fs::path& kernels, std::unique_ptr<Asset>& asset, EarlyRenderer& early) {
    std::optional<Started>& slot = started();
    if (!slot) return false;
    Started& s = *slot;
    const char* reason = nullptr;
    // The first mismatch wins, and waiting for the read comes last. Paths are compared as text, so
    // "a/./b" matches "a/b". Kernels count only once a build has started.
    if (scene.lexically_normal() != s.scene.lexically_normal()) reason = "other-scene";
    else if (s.early.started() && kernels != s.kernels) reason = "other-kernels";
    else if (early.started()) reason = "renderer-started";
    else if (stampFolder(s.folder) != s.stamp) reason = "folder-changed";
    else if (!s.read.get()) reason = "read-failed";
    if (reason) {
        drop(reason);
        return false;
    }
    // Only the pointer moves; the Asset keeps its address, so a build still running goes on
    // reading it. The caller must keep it alive until that build ends.
    asset = std::move(s.asset);
    if (s.early.started()) early = std::move(s.early);
    log_stream::writeLine("CACHED OPEN taken");
    slot.reset();
    return true;
}

void drop(const char* reason) {
    std::optional<Started>& slot = started();
    if (!slot) return;
    log_stream::writeLine(std::string("CACHED OPEN dropped reason=") + reason);
    // The build goes first: it reads the scene the state owns.
    { EarlyRenderer going(std::move(slot->early)); }
    // Without a build the read may still be running and writing into the slot, so it must end
    // before the reset.
    if (slot->read.valid()) slot->read.wait();
    slot.reset();
}

}  // namespace cached_open
