/*
 * Decides which folder is the cache root and whether a folder may be treated as a cache at all.
 * resolveCacheRoot tries the stored setting, the environment override, an old cache root and the
 * default in turn, and falls back to the default when the folder's drive is missing or its files
 * cannot be replaced. Recognition rests on the folder's name, the default place or a marker file.
 * The root is worked out again at each call, while the answers of the write probe are kept for the
 * whole process and guarded by a mutex.
 */
#include "storage/cache_root.h"
#include "platform/os/ascii_text.h"

#include "platform/os/process_identity.h"
#include "storage/storage_settings.h"
#include "storage/user_folders.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unordered_map>
#include <unistd.h>

namespace fs = std::filesystem;

namespace storage {
namespace {

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// The last component of a path in either separator style.
std::string_view lastComponent(std::string_view text) {
    while (text.size() > 1 && isSeparator(text.back())) text.remove_suffix(1);
    size_t at = text.find_last_of("\\/");
    return at == std::string_view::npos ? text : text.substr(at + 1);
}

// A folder path without trailing separators, lexically normal, for comparisons.
fs::path normalFolder(const fs::path& p) {
    // Normalising keeps a trailing separator, and "/a/b/" and "/a/b" are unequal as paths, so it
    // is removed here. The root "/" stays whole.
    fs::path n = p.lexically_normal();
    std::string s = n.string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return fs::path(s);
}

// Without a temp folder this throws, and the exception passes through resolveCacheRoot when the
// default root is needed and there is no cache home either.
fs::path tempDirectoryOrThrow() {
    fs::path temp = systemTempPath();
    if (temp.empty()) throw fs::filesystem_error("temp_directory_path", std::make_error_code(std::errc::no_such_file_or_directory));
    return temp;
}

// The default root: $XDG_CACHE_HOME/halcyte, or {temp}/HalcyteCache without a home.
fs::path plainDefaultCacheFolder() {
    fs::path home = defaultCacheHome();
    if (!home.empty()) return home;
    return tempDirectoryOrThrow() / kCacheFolderName;
}

bool isRegularFile(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// The mount table writes blanks and some other characters as a backslash with three octal digits.
// "\040" gives 4 * 8 + 0 = 32, a space, so "/mnt/My\040Disk" becomes "/mnt/My Disk". A backslash
// without three octal digits behind it is kept as it is.
std::string decodeMountField(std::string_view field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            int v = 0;
            bool ok = true;
            for (size_t k = 1; k <= 3; ++k) {
                char c = field[i + k];
                if (c < '0' || c > '7') ok = false;
                v = v * 8 + (c - '0');
            }
            if (ok) {
                out += static_cast<char>(v);
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::mutex& probeMutex() {
    static std::mutex* m = new std::mutex();  // outlives the detached sweep thread
    return *m;
}

// Never destroyed, like the mutex above, which must be held for each access to the map.
std::map<std::string, bool>& probeAnswers() {
    static auto* answers = new std::map<std::string, bool>();
    return *answers;
}

// A failed statfs counts as a local folder, so canRewriteFilesIn goes on to the probe and lets
// that decide.
bool isNetworkFolder(const fs::path& folder) {
    struct statfs st {};
    if (::statfs(folder.c_str(), &st) != 0) return false;
    switch (static_cast<unsigned long>(st.f_type)) {
    case 0x6969UL:      // NFS
    case 0x517BUL:      // SMB
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
    case 0x65735546UL:  // FUSE (sshfs and the like)
        return true;
    default:
        return false;
    }
}

// A short write counts as a failure, and so does a failed close, since some file systems report a
// write error only there.
bool writeProbeFile(const fs::path& path, std::string_view bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    return ::close(fd) == 0 && ok;
}

// Tries what saving a file needs: create, replace by rename, delete. The target is created first,
// because a rename onto a free name would not show whether an existing file can be replaced.
bool probeRewrite(const fs::path& folder) {
    fs::path fresh = folder / ".halcyte-rewrite-probe.new";
    fs::path target = folder / ".halcyte-rewrite-probe";
    if (!writeProbeFile(fresh, "probe")) return false;
    bool ok = writeProbeFile(target, "") && ::rename(fresh.c_str(), target.c_str()) == 0 && ::unlink(target.c_str()) == 0;
    if (!ok) ::unlink(fresh.c_str());
    return ok;
}

}  // namespace

// The order matters: enforceCacheCap deletes from the first kCappedSubfolderCount names. A name
// inserted among them pushes the last capped one out of reach, and a name added at the end is only
// counted.
const std::vector<std::string>& cacheSubfolderNames() {
    static const auto* names = new std::vector<std::string>{
        "sessions",     "scenes",     "bake-cache",  "blender-final", "max-final", "exports",        "jobs",
        "environments", "backplates", "ShaderCache", "map-cache",     "content",   "unsaved-renders"};
    return *names;
}

// Examples without a marker: "E:\Work\" becomes "E:\Work\HalcyteCache", "/data/" becomes
// "/data/HalcyteCache", and "D:" becomes "D:\HalcyteCache". Blank text gives an empty folder that
// is not marked as corrected, which resolveCacheRoot reads as nothing configured.
NormalizedCacheFolder normalizeCacheFolder(std::string_view text, bool marked) {
    NormalizedCacheFolder result;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    if (text.empty()) return result;
    // Trailing separators go, except that a drive root such as D:\ stays whole.
    while (text.size() >= 2 && isSeparator(text.back())) {
        if (text.size() == 3 && text[1] == ':') break;
        text.remove_suffix(1);
    }
    std::string folder(text);
    // "D:" alone means the current folder of that drive on Windows, so the separator is added to
    // name the drive's root.
    if (folder.size() == 2 && folder[1] == ':') folder += '\\';
    if (ascii_text::equalsIgnoringCase(lastComponent(folder), kCacheFolderName) || marked) {
        result.folder = folder;
        return result;
    }
    // Join in the text's own style: Windows forms with a backslash, others with "/".
    bool windowsForm = (folder.size() >= 2 && folder[1] == ':') || (folder.find('\\') != std::string::npos &&
                                                                     folder.find('/') == std::string::npos);
    if (!isSeparator(folder.back())) folder += windowsForm ? '\\' : '/';
    folder += kCacheFolderName;
    result.folder = folder;
    result.corrected = true;
    return result;
}

bool isNamedCacheFolder(const fs::path& folder) {
    return ascii_text::equalsIgnoringCase(lastComponent(folder.string()), kCacheFolderName);
}

// False as well when there is no cache home; the default folder under temp is recognised by its
// name instead.
bool isDefaultCacheFolder(const fs::path& folder) {
    fs::path home = defaultCacheHome();
    if (home.empty() || folder.empty()) return false;
    return normalFolder(home) == normalFolder(folder);
}

bool hasCacheMarker(const fs::path& folder) { return !folder.empty() && isRegularFile(folder / kCacheMarkerName); }

bool CacheLocation::isMarkedCacheFolder() const {
    return !folder.empty() && (isNamedCacheFolder(folder) || isDefaultCacheFolder(folder) || hasCacheMarker(folder));
}

// True means that nothing is left to do: the marker is there, or the folder is empty text.
bool writeCacheMarker(const fs::path& folder, bool newOrEmpty) {
    if (folder.empty() || hasCacheMarker(folder)) return true;
    // A folder that held other files before this start is never marked.
    if (!newOrEmpty && !isNamedCacheFolder(folder) && !isDefaultCacheFolder(folder)) return false;
    // Written whole under a private name, then linked into place: the link fails when
    // a marker already exists, and no one ever sees a half-written marker.
    fs::path temp = folder / (std::string(kCacheMarkerName) + ".new-" + std::to_string(::getpid()));
    if (!writeProbeFile(temp, kCacheMarkerText)) {
        ::unlink(temp.c_str());
        return false;
    }
    fs::path marker = folder / kCacheMarkerName;
    int rc = ::link(temp.c_str(), marker.c_str());
    // Saved at once, because the unlink that follows may overwrite errno.
    int err = errno;
    ::unlink(temp.c_str());
    // EEXIST means that another process placed its marker first, which serves just as well.
    return rc == 0 || err == EEXIST;
}

// Empty, missing and network folders are not probed and count as writable. An answer holds until
// the process ends, so a later change of rights is not noticed. The lock is released during the
// probe so that a slow disk does not hold up questions about other folders.
bool canRewriteFilesIn(const fs::path& folder) {
    if (folder.empty()) return true;
    std::string key = normalFolder(folder).string();
    {
        std::lock_guard<std::mutex> lock(probeMutex());
        auto it = probeAnswers().find(key);
        if (it != probeAnswers().end()) return it->second;
    }
    bool answer = true;
    std::error_code ec;
    if (fs::is_directory(folder, ec) && !isNetworkFolder(folder)) answer = probeRewrite(folder);
    std::lock_guard<std::mutex> lock(probeMutex());
    probeAnswers()[key] = answer;
    return answer;
}

bool cacheDriveMissing(const fs::path& folder) {
    if (getEnvironmentText("HALCYTE_CACHE_MISSING_DRIVE") == "0") return false;
    fs::path normal = folder.lexically_normal();
    if (!normal.is_absolute()) return false;
    // The mount point is the first component below /mnt, or the second below
    // /media and /run/media (which hold one folder per user).
    std::vector<std::string> parts;
    for (const auto& part : normal.relative_path()) parts.push_back(part.string());
    // The depth is the number of components that make up the mount point.
    // "/run/media/u/Disk/cache" has depth 4 and is tested at "/run/media/u/Disk"; "/mnt/data/x"
    // has depth 2 and is tested at "/mnt/data". A path that is too short, such as "/mnt", counts
    // as present.
    size_t depth = 0;
    if (parts.size() >= 2 && parts[0] == "mnt") depth = 2;
    else if (parts.size() >= 3 && parts[0] == "media") depth = 3;
    else if (parts.size() >= 4 && parts[0] == "run" && parts[1] == "media") depth = 4;
    if (depth == 0) return false;
    fs::path mountPoint = "/";
    for (size_t i = 0; i < depth; ++i) mountPoint /= parts[i];
    std::error_code ec;
    // A mount point that is not there leaves ec clear. Any other error, such as a denied access,
    // sets it and does not count as a missing drive.
    return !fs::exists(mountPoint, ec) && !ec;
}

bool isOnSystemDrive(const fs::path& folder) {
    if (folder.empty()) return false;
    fs::path probe = fs::absolute(folder).lexically_normal();
    struct stat rootStat {}, st {};
    if (::stat("/", &rootStat) != 0) return false;
    // The cache folder may not exist yet, so the loop climbs to the nearest ancestor that stat can
    // reach and compares its device number with that of "/".
    while (::stat(probe.c_str(), &st) != 0) {
        if (probe == probe.root_path() || probe.empty()) return false;
        probe = probe.parent_path();
    }
    return st.st_dev == rootStat.st_dev;
}

std::vector<fs::path> oldCacheRoots() {
    std::vector<fs::path> roots;
    std::string list = getEnvironmentText("HALCYTE_OLD_CACHE_ROOTS");
    if (!list.empty()) {
        size_t start = 0;
        while (start <= list.size()) {
            size_t end = list.find(';', start);
            if (end == std::string::npos) end = list.size();
            // Empty items are skipped: "/a;;/b" gives two roots. Once the last item is read, start
            // lies one past the list's size, which ends the loop.
            if (end > start) roots.emplace_back(list.substr(start, end - start));
            start = end + 1;
        }
        return roots;
    }
    // Local block-device volumes other than the system one (removable media excluded).
    struct stat rootStat {};
    if (::stat("/", &rootStat) != 0) return roots;
    std::ifstream mounts("/proc/self/mounts");
    std::string source, mountPoint, rest;
    // getline takes the remaining fields, so that the next round starts at the source of the next
    // line.
    while (mounts >> source >> mountPoint && std::getline(mounts, rest)) {
        if (!startsWith(source, "/dev/")) continue;
        std::string point = decodeMountField(mountPoint);
        if (point == "/" || startsWith(point, "/boot") || startsWith(point, "/media/") || startsWith(point, "/run/media/"))
            continue;
        struct stat st {};
        // An equal device number means the system volume mounted a second time, for example by a
        // bind mount, so it is skipped.
        if (::stat(point.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_dev == rootStat.st_dev) continue;
        fs::path candidate = fs::path(point) / kCacheFolderName;
        bool seen = false;
        // One volume can be listed several times at the same mount point; its candidate is kept
        // once.
        for (const auto& r : roots) seen = seen || r == candidate;
        if (!seen) roots.push_back(candidate);
    }
    return roots;
}

// One entry in one known subfolder is enough. Empty subfolders and unknown files do not make a
// folder an old cache.
bool hasCacheContent(const fs::path& folder) {
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec)) return false;
    for (const auto& name : cacheSubfolderNames()) {
        fs::path sub = folder / name;
        if (!fs::is_directory(sub, ec)) continue;
        fs::directory_iterator it(sub, ec);
        if (!ec && it != fs::directory_iterator()) return true;
    }
    return false;
}

fs::path newestOldCacheRoot() {
    fs::path best;
    fs::file_time_type bestTime{};
    bool found = false;
    for (const auto& candidate : oldCacheRoots()) {
        if (!hasCacheContent(candidate)) continue;
        auto timeOf = [](const fs::path& p) {
            std::error_code ec;
            auto t = fs::last_write_time(p, ec);
            return ec ? fs::file_time_type::min() : t;
        };
        // A folder's own time changes when entries directly in it come or go, not when something
        // is written deeper down, so the times of the known subfolders are taken in as well.
        fs::file_time_type latest = timeOf(candidate);
        for (const auto& name : cacheSubfolderNames()) {
            std::error_code ec;
            if (fs::exists(candidate / name, ec)) latest = std::max(latest, timeOf(candidate / name));
        }
        // On equal times the earlier candidate stays, so the order of oldCacheRoots breaks a tie.
        if (!found || latest > bestTime) {
            best = candidate;
            bestTime = latest;
            found = true;
        }
    }
    return best;
}

CacheLocation resolveCacheRoot() {
    CacheLocation location;
    std::uint32_t capGB = 0;
    fs::path settings = storageSettingsPath();
    if (!settings.empty()) {
        StorageSettings stored = readStorageSettings(settings);
        if (!stored.cacheFolder.empty()) {
            bool marked = false;
            // The marker is looked up only when the name would otherwise be appended; a marked
            // folder then keeps the name the user gave it.
            if (normalizeCacheFolder(stored.cacheFolder, false).corrected) marked = hasCacheMarker(stored.cacheFolder);
            NormalizedCacheFolder normal = normalizeCacheFolder(stored.cacheFolder, marked);
            location.folder = normal.folder;
            location.corrected = normal.corrected;
            location.chosen = !location.folder.empty();
            if (normal.corrected) location.configuredText = stored.cacheFolder;
        }
        capGB = stored.capGB;
    }
    std::string overrideDir = getEnvironmentText("HALCYTE_CACHE_DIR");
    if (!overrideDir.empty()) {
        // The override is taken as written: no name is appended, and the drive and write tests
        // below are skipped for it. The cap from the settings still applies.
        location.folder = overrideDir;
        location.chosen = true;
        location.corrected = false;
        location.configuredText.clear();
    }
    if (location.folder.empty()) {
        fs::path old = newestOldCacheRoot();
        location.adopted = !old.empty();
        location.folder = location.adopted ? old : plainDefaultCacheFolder();
    }
    // An adopted old root is tested here too, not only a configured one. The default that replaces
    // a given-up folder is not tested in turn, and the flags are cleared because they described
    // the folder just left.
    if (overrideDir.empty() && (cacheDriveMissing(location.folder) || !canRewriteFilesIn(location.folder))) {
        location.abandonedFolder = location.folder;
        location.folder = plainDefaultCacheFolder();
        location.chosen = location.adopted = location.corrected = false;
        location.configuredText.clear();
    }
    location.onSystemDrive = isOnSystemDrive(location.folder);
    // A stored cap of 0 means the default: 50 GiB, or 53687091200 bytes.
    location.capBytes = static_cast<std::uint64_t>(capGB == 0 ? kDefaultCacheCapGB : capGB) * kGiB;
    return location;
}

fs::path cacheRootPath() { return resolveCacheRoot().folder; }

bool anotherInstanceAmong(const std::vector<os_process::ProcessEntry>& processes, std::uint32_t self, std::uint32_t uid) {
    std::unordered_map<std::uint32_t, std::uint32_t> parents;
    for (const auto& p : processes) parents[p.pid] = p.parentPid;
    auto inOwnTree = [&](std::uint32_t pid) {
        // Climbs from a process to its parents. With self 100, a child 200 and its child 300, the
        // path 300, 200, 100 reaches self, so both are left out. The step limit ends the climb if
        // the parent links form a circle. A parent of this process is not in its tree and can
        // count as another instance.
        for (std::size_t steps = 0; pid > 1 && steps < parents.size(); ++steps) {
            if (pid == self) return true;
            const auto up = parents.find(pid);
            if (up == parents.end()) return false;
            pid = up->second;
        }
        return false;
    };
    for (const auto& p : processes) {
        if (p.uid != uid || inOwnTree(p.pid)) continue;
        std::string name;
        for (char c : p.name) name += upper(c);
        // The name is upper-cased first, so "halcyte-render" matches as well; only the start of
        // the name has to fit.
        if (startsWith(name, "K4-PENTRAX") || startsWith(name, "RERAVEZEDAZAD") || startsWith(name, "HALCYTE"))
            return true;
    }
    return false;
}

bool isAnotherInstanceRunning() {
    const auto processes = os_process::listProcesses();
    if (!processes) return true;
    return anotherInstanceAmong(*processes, static_cast<std::uint32_t>(::getpid()), static_cast<std::uint32_t>(::geteuid()));
}

}  // namespace storage
