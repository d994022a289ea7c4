/*
 * Deletes trees bottom-up while leaving in-use session folders standing, and measures bytes so
 * callers learn what was freed. removeFolderIfUnused asks isSessionInUse about each folder before
 * touching its entries, then calls itself on them. A spared folder makes its parents fail too, so
 * "false" can mean a partly removed tree. removeCounting therefore measures again after such a
 * failure.
 */
#include "storage/folder_removal.h"

#include "platform/os/process_identity.h"
#include "storage/session_marker.h"

#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace storage {
namespace {

constexpr size_t kMarkerReadLimit = 4096;

// A marker that cannot be opened gives empty text, and one longer than the limit is cut at 4096
// bytes.
std::string readMarkerText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text(kMarkerReadLimit, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

// When the evidence is incomplete the answer leans towards "live", because a wrong "gone" would
// let a running session's folder be deleted.
bool markerNamesLiveProcess(const SessionMarker& marker) {
    switch (os_process::processState(marker.pid)) {
    case os_process::ProcessState::NoAccess: return true;
    case os_process::ProcessState::Gone: return false;
    case os_process::ProcessState::Running: break;
    }
    if (marker.started == 0) return true;
    std::optional<std::uint64_t> started = os_process::processStartFileTime(marker.pid);
    // Another start time means the id now belongs to another process.
    return !started || *started == marker.started;
}

}  // namespace

bool isSessionInUse(const fs::path& folder) {
    std::error_code ec;
    if (!fs::exists(folder / kSessionFileName, ec)) return false;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.size() < 16 || name.compare(0, kInUseMarkerPrefix.size(), kInUseMarkerPrefix) != 0) continue;
        SessionMarker marker = parseSessionMarker(readMarkerText(it->path()));
        if (marker.pid == 0) continue;
        // A stale marker does not end the search: a later marker in the same folder may still name
        // a live process.
        if (markerNamesLiveProcess(marker)) return true;
    }
    return false;
}

bool removeFolderIfUnused(const fs::path& path) {
    std::error_code ec;
    fs::file_status status = fs::symlink_status(path, ec);
    // A path that is already missing counts as removed; another failure to inspect it does not.
    if (ec || status.type() == fs::file_type::not_found) return status.type() == fs::file_type::not_found;
    if (status.type() == fs::file_type::directory) {
        if (isSessionInUse(path)) return false;
        // The stand-in for clearing a read-only attribute: a folder we may not write
        // to keeps its entries, so give the owner write access first.
        if ((status.permissions() & fs::perms::owner_write) == fs::perms::none)
            fs::permissions(path, fs::perms::owner_write, fs::perm_options::add, ec);
        // The listing is finished before the first deletion, so removing entries cannot disturb
        // the iterator.
        std::vector<fs::path> entries;
        for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
        if (ec) return false;
        bool all = true;
        // The recursive call stands left of && so that it runs even after a failure: one spared
        // entry does not keep its siblings.
        for (const auto& entry : entries) all = removeFolderIfUnused(entry) && all;
        return all && ::rmdir(path.c_str()) == 0;
    }
    // Files and links alike: a link goes, its target stays.
    return ::unlink(path.c_str()) == 0;
}

std::uint64_t removeCounting(const fs::path& path) {
    std::error_code ec;
    bool directory = fs::is_directory(path, ec);
    std::uint64_t before = 0;
    if (directory) {
        before = measureFolderBytes(path);
    } else {
        std::uintmax_t size = fs::file_size(path, ec);
        before = ec ? 0 : size;
    }
    if (removeFolderIfUnused(path)) return before;
    if (!directory) return 0;
    // Part of the tree may be gone: 100 bytes before and 30 after answer 70. If the folder grew
    // meanwhile, the answer is 0 instead of a wrapped unsigned difference.
    std::uint64_t after = measureFolderBytes(path);
    return after < before ? before - after : 0;
}

std::uint64_t measureFolderBytes(const fs::path& folder, const fs::path& excluded) {
    std::uint64_t total = 0;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        // Paths are compared as spelled, so `excluded` must begin with `folder` as given: for
        // "/a", "/a/b" matches but "/a/./b" does not.
        if (!excluded.empty() && it->path() == excluded) {
            it.disable_recursion_pending();
            continue;
        }
        // The entry knows its type from the listing: one stat per file, for its size.
        std::error_code sizeError;
        // Errors of a single file go to their own code, so a file that vanishes during the walk is
        // skipped without ending it.
        if (!it->is_regular_file(sizeError)) continue;
        std::uintmax_t size = it->file_size(sizeError);
        if (!sizeError) total += size;
    }
    return total;
}

}  // namespace storage
