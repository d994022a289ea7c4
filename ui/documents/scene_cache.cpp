/*
 * Picks the place for a prepared scene and traces a prepared file back to its export.
 * sceneCacheRoot tries the candidates in turn and falls back to the per-user cache when the folder
 * beside the export fails a test. For the way back, rememberPreparedSource fills a process-wide
 * map, and preparedSceneSource asks that map before it reads records from disk. The free-space and
 * network answers go through two replaceable probes, also process-wide, so a replacement set once
 * affects later choices too.
 */
#include "ui/documents/scene_cache.h"

#include "platform/os/ascii_text.h"
#include "platform/os/crypto.h"
#include "storage/cache_root.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace documents {
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kRoomNeeded = 3221225472ULL;  // 3 GiB
// A larger prepared.json is refused by its size, before any of it is read into memory.
constexpr std::uintmax_t kRecordLimit = 1048576;

// Mount kinds whose folders live on another machine.
constexpr long kNfs = 0x6969, kSmb = 0x517B, kCifs = 0xFF534D42, kSmb2 = 0xFE534D42, kAfs = 0x5346414F,
               kAfsFs = 0x6B414653, kFuse = 0x65735546;

// An empty function means that nothing is replaced, and freeDiskBytes then asks the system.
std::function<std::uint64_t(const fs::path&)>& freeBytesProbe() {
    static std::function<std::uint64_t(const fs::path&)> probe;
    return probe;
}
std::function<bool(const fs::path&)>& networkProbe() {
    static std::function<bool(const fs::path&)> probe;
    return probe;
}

// Source exports by prepared folder. Storing and looking up must both build the key with
// preparedFolderKey, or an entry is not found.
std::map<std::string, fs::path>& preparedSources() {
    static std::map<std::string, fs::path> sources;
    return sources;
}

// The nearest of the path and its parents that exists, or empty.
fs::path existingAncestor(fs::path path) {
    // Ends at a root, which is its own parent, or at the empty path: for a relative "a/b" with
    // neither part present the steps are "a", then empty.
    for (;;) {
        std::error_code ec;
        if (!path.empty() && fs::exists(path, ec)) return path;
        const fs::path parent = path.parent_path();
        if (path.empty() || parent == path) return {};
        path = parent;
    }
}

// Creates the write probe exclusively and removes it at once; true when that worked.
bool folderWritable(const fs::path& folder) {
    // The process id in the name keeps two running processes from colliding on one probe file.
    const fs::path probe = folder / (".halcyte-write-" + std::to_string(::getpid()) + ".tmp");
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {  // left by an earlier process of the same id
        ::unlink(probe.c_str());
        fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    }
    if (fd < 0) return false;
    ::unlink(probe.c_str());
    ::close(fd);
    return true;
}

void writeReadme(const fs::path& folder, const fs::path& scenePath) {
    const fs::path readme = folder / "README.txt";
    std::error_code ec;
    if (fs::exists(readme, ec)) return;
    const std::string text = "Halcyte prepared scene for \"" + scenePath.filename().string() +
                             "\".\r\n\r\nHalcyte reuses it when you open the file again, so the next open is "
                             "faster.\r\nYou can delete this folder at any time: Halcyte prepares the scene again.\r\n";
    std::ofstream out(readme, std::ios::binary);
    out << text;  // a README that cannot be written is no reason to give up the folder
}

// Brings spellings of one folder to one key: "/Data/x/../Robot/" becomes "/data/robot". The size
// test in the loop keeps a lone "/" from being stripped to nothing.
std::string preparedFolderKey(const fs::path& folder) {
    std::string text = folder.lexically_normal().string();
    while (text.size() > 1 && (text.back() == '/' || text.back() == '\\')) text.pop_back();
    return ascii_text::toLower(text);
}

}  // namespace

// "/data/robot.abc" gives "/data/robot_Halcyte"; the extension is dropped, so exports that differ
// only in it share the folder.
fs::path sceneCacheFolderBeside(const fs::path& scenePath) {
    return scenePath.parent_path() / (scenePath.stem().string() + "_Halcyte");
}

// Climbs to the nearest existing parent that statvfs can answer for, so the path need not exist
// yet. f_bavail counts the blocks open to unprivileged users. The result is 0 when no parent
// answers, which sceneCacheRoot takes as no room.
std::uint64_t freeDiskBytes(const fs::path& path) {
    if (freeBytesProbe()) return freeBytesProbe()(path);
    fs::path at = path;
    for (;;) {
        std::error_code ec;
        if (!at.empty() && fs::exists(at, ec)) {
            struct statvfs info {};
            if (::statvfs(at.c_str(), &info) == 0)
                return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
        }
        const fs::path parent = at.parent_path();
        if (at.empty() || parent == at) return 0;
        at = parent;
    }
}

bool isNetworkFolder(const fs::path& folder) {
    if (networkProbe()) return networkProbe()(folder);
    const std::string text = folder.string();
    if (text.starts_with("//") || text.starts_with("\\\\")) return true;
    // The folder is usually not created yet at this point, so the mount kind is read from its
    // nearest existing parent. If that cannot be read, the folder counts as local.
    const fs::path existing = existingAncestor(folder);
    struct statfs info {};
    if (existing.empty() || ::statfs(existing.c_str(), &info) != 0) return false;
    const long type = static_cast<long>(info.f_type);
    return type == kNfs || type == kSmb || type == kCifs || type == kSmb2 || type == kAfs || type == kAfsFs ||
           type == kFuse;
}

void setSceneCacheProbes(std::function<std::uint64_t(const fs::path&)> freeBytes,
                         std::function<bool(const fs::path&)> network) {
    freeBytesProbe() = std::move(freeBytes);
    networkProbe() = std::move(network);
}

// `keep` becomes true only when the folder beside the export is returned. A folder chosen by the
// environment variable is returned as given, without the network, write or space tests.
fs::path sceneCacheRoot(const fs::path& scenePath, bool& keep) {
    keep = false;
    if (const char* chosen = std::getenv("HALCYTE_SCENE_CACHE"); chosen && *chosen) return chosen;
    const fs::path folder = sceneCacheFolderBeside(fs::absolute(scenePath));
    if (!isNetworkFolder(folder)) {
        std::error_code ec;
        // Noted before the create call, because afterwards a folder made here looks the same as
        // one that was there. A directory that already existed is left in place when a test fails.
        const bool existed = fs::is_directory(folder, ec);
        fs::create_directories(folder, ec);
        const bool made = !ec && fs::is_directory(folder, ec);
        if (made && folderWritable(folder)) {
            if (freeDiskBytes(folder) >= kRoomNeeded) {
                // Written only after the tests have passed, so a rejected new folder is still
                // empty and can be removed.
                writeReadme(folder, scenePath);
                keep = true;
                return folder;
            }
        }
        if (!existed) fs::remove(folder, ec);  // only while it is empty
    }
    return storage::cacheRootPath() / "scenes";
}

fs::path readPreparedSource(const fs::path& folder) {
    const fs::path file = folder / "prepared.json";
    std::error_code ec;
    // symlink_status does not follow links, so a prepared.json that is a symbolic link is refused
    // like a missing one.
    if (!fs::is_regular_file(fs::symlink_status(file, ec))) return {};
    const std::uintmax_t size = fs::file_size(file, ec);
    if (ec || size > kRecordLimit) return {};
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // With exceptions off, bad JSON yields a discarded value, which is not an object and so ends
    // in the empty result below.
    const nlohmann::json record = nlohmann::json::parse(text, nullptr, false);
    if (!record.is_object()) return {};
    const auto format = record.find("format");
    if (format == record.end() || !format->is_string() || format->get<std::string>() != "HalcytePreparedScene") return {};
    const auto source = record.find("source");
    if (source == record.end() || !source->is_string()) return {};
    return fs::path(source->get<std::string>());
}

// `prepared` is a file inside the prepared folder; its parent becomes the key. A second call for
// the same folder replaces the source.
void rememberPreparedSource(const fs::path& prepared, const fs::path& sourcePath) {
    if (prepared.empty()) return;
    preparedSources()[preparedFolderKey(fs::absolute(prepared).parent_path())] = fs::absolute(sourcePath);
}

std::string preparedFolderName(const fs::path& source) {
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) return {};
    std::string stem;
    bool run = false;
    // `run` is true while the last character was a replaced one: "my  scene(1)" becomes
    // "my_scene_1_". An underscore of the name itself is kept and does not start a run.
    for (const unsigned char c : source.stem().string()) {
        if (c >= 0x80) return {};
        const bool kept = std::isalnum(c) || c == '_' || c == '.' || c == '-';
        if (kept) stem += static_cast<char>(c);
        else if (!run) stem += '_';
        run = !kept;
    }
    stem = stem.substr(0, 64);
    if (stem.empty()) stem = "scene";
    const std::string text = source.string() + "\n" + std::to_string(static_cast<long long>(st.st_size)) + "\n" +
                             std::to_string(static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec);
    return stem + "-" + os_crypto::sha256Hex(text).substr(0, 16);
}

// Looks at up to four folders above the path, nearest first, not at the path itself. For
// "/c/robot/stage/a.bin" these are "/c/robot/stage", "/c/robot", "/c" and "/". At each level the
// map wins over the record on disk.
fs::path preparedSceneSource(const fs::path& path) {
    if (path.empty()) return {};
    fs::path at = fs::absolute(path);
    for (int level = 0; level < 4; ++level) {
        const fs::path parent = at.parent_path();
        if (parent.empty() || parent == at) break;
        at = parent;
        const auto known = preparedSources().find(preparedFolderKey(at));
        if (known != preparedSources().end()) return known->second;
        fs::path source = readPreparedSource(at);
        if (!source.empty()) return source;
        if (at == at.root_path()) break;
    }
    return {};
}

}  // namespace documents
