/*
 * Turns a path into a folder whose files match a manifest. A directory or a manifest.json is
 * checked in place; another existing file is read as a zip, and its manifest bytes and size name a
 * cache folder. That folder is reused when its files pass the check, otherwise the package is
 * unpacked into a temporary sibling that is renamed to the cache name. The marker file links the
 * steps: unpacking writes it last, reuse requires it and renews its time, and pruning ranks
 * folders by that time.
 */
#include "package/open_package.h"

#include "app/process/switches.h"
#include "package/item_path.h"
#include "package/package_error.h"
#include "package/sha256.h"
#include "package/unpack_items.h"
#include "package/zip_format.h"
#include "package/zip_reader.h"
#include "platform/os/known_folders.h"
#include "platform/os/runtime_folder.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace k4pkg {
namespace fs = std::filesystem;
namespace {

// Added to the sum of the listed sizes before the free space check. The literal 256 in the
// disk-full message is this same amount in MiB, so the two must change together.
constexpr std::uint64_t kHeadroomBytes = 256ull << 20;
// Upper bound of one read while hashing, and so of the step between two progress reports.
constexpr size_t kHashPiece = 8u << 20;
// Younger temporary folders may still belong to a running process, so pruning leaves them alone.
constexpr auto kStaleFolderAge = std::chrono::hours(24);

// The callback is optional, and calling an empty std::function would throw.
void say(const OpenOptions& options, const char* status) {
    if (options.onStatus) options.onStatus(status);
}

double secondsSince(std::chrono::steady_clock::time_point started) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// Being noreturn, it can end a branch without a return after it. `what` brings its own full stop:
// "a.png" with "is not a regular file." gives "The package is damaged: a.png is not a regular
// file."
[[noreturn]] void damaged(const std::string& path, const std::string& what) {
    throw PackageError(ErrorCode::CorruptFile, "The package is damaged: " + path + " " + what);
}

// Sole owner of a descriptor, closed on every way out of a scope, exceptions included. Copying is
// deleted because two owners would close the same number twice.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Hashes from the descriptor's current position to the end, so callers pass a freshly opened one.
// `done` is added to and not reset, which lets one progress count run across several files; `path`
// serves the error text only.
std::string hashDescriptor(int fd, const std::string& path, const ProgressCallback& onProgress, std::uint64_t& done,
                           std::uint64_t total) {
    std::string buffer(kHashPiece, '\0');
    Sha256 hash;
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        // A signal arrived before any byte was read; the same read is simply repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw PackageError(ErrorCode::Io, "Cannot read " + path);
        if (n == 0) break;
        hash.update(buffer.data(), static_cast<size_t>(n));
        done += static_cast<std::uint64_t>(n);
        if (onProgress) onProgress(done, total);
    }
    return hash.finishHex();
}

// Nothing is returned when the volume cannot be queried, and the caller then skips its space
// check. f_bavail counts the blocks open to ordinary users in units of f_frsize: 1000 blocks of
// 4096 bytes give 4,096,000.
std::optional<std::uint64_t> volumeFreeBytes(const fs::path& folder) {
    struct statvfs space {};
    if (::statvfs(folder.c_str(), &space) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
}

// FileTime counts steps of 100 nanoseconds. Times before 1970 are not applied, and a failing call
// is ignored, since a wrong time does not make the copy unusable.
void setWriteTime(const fs::path& file, FileTime time) {
    if (time < kUnixEpochAsFileTime) return;
    const FileTime since = time - kUnixEpochAsFileTime;
    struct timespec times[2];
    times[0].tv_sec = 0;
    // Leaves the access time as it is; only the write time in the second slot is set.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(since / 10000000);
    // For `since` = 15,000,003 the seconds are 1 and the remainder 5,000,003 becomes 500,000,300
    // ns. The remainder stays below 10,000,000, so the result stays below the one billion tv_nsec
    // must not reach.
    times[1].tv_nsec = static_cast<long>((since % 10000000) * 100);
    ::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// A null time array sets the times to now; a link is touched itself, not its target.
void touch(const fs::path& file) { ::utimensat(AT_FDCWD, file.c_str(), nullptr, AT_SYMLINK_NOFOLLOW); }

// The marker holds the opened path as one JSON object on one line.
void writeCompleteMarker(const fs::path& folder, const fs::path& source) {
    // A file name may hold bytes that are not UTF-8. With the default strict handler dump would
    // throw on them; here they are replaced.
    const std::string text = nlohmann::json{{"source", source.string()}}.dump(-1, ' ', false,
                                                                                nlohmann::json::error_handler_t::replace);
    int fd = createItemForWriting(folder, kCompleteMarker);
    // A missing marker does not fail the open. The folder still serves this call, but the next
    // open finds no marker and unpacks again.
    if (fd < 0) return;
    Descriptor marker(fd);
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(marker.get(), p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

// Looks at the name itself without following it, so even a link with no target counts as present.
bool presentNoLink(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace

std::string sha256File(const std::filesystem::path& path, const ProgressCallback& onProgress, std::uint64_t& done,
                       std::uint64_t total) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw PackageError(ErrorCode::MissingFile, "Missing package file: " + path.string());
    Descriptor closer(fd);
    return hashDescriptor(fd, path.string(), onProgress, done, total);
}

namespace {

// `opened` comes in with its source set and goes out with folder and manifest filled. A source
// that is no directory is the manifest file itself, so its parent is the package folder.
OpenedPackage openFolder(OpenedPackage opened, const OpenOptions& options) {
    std::error_code ec;
    opened.folder = fs::is_directory(opened.source, ec) ? opened.source : opened.source.parent_path();
    // Tested before reading, so that a folder without a manifest is reported as not being a
    // package.
    if (!hasManifestFile(opened.folder)) {
        throw PackageError(ErrorCode::NotAPackage, "The folder has no manifest.json: " + opened.folder.string());
    }
    say(options, "Checking package files");
    opened.manifest = readManifest(opened.folder);
    verifyFiles(opened.manifest, opened.folder, options.verifyHashes, options);
    return opened;
}

// Unpacks every paired entry into `temporary`, then the manifest and the marker.
void unpackInto(const ZipReader& reader, const fs::path& temporary, const OpenedPackage& opened,
                const std::vector<const ZipEntry*>& entries, const ZipEntry& manifestEntry, const OpenOptions& options) {
    // entries[i] must be the zip entry of manifest.files[i]; openPackage builds the list in that
    // order.
    UnpackCallbacks callbacks;
    callbacks.progress = options.onProgress;
    unpackItems(reader, temporary, opened.manifest.files, entries, callbacks);
    for (const PackageEntry& item : opened.manifest.files) {
        // Set only after the contents are written, because writing would move the time again. 0
        // means no recorded time.
        if (item.writeTime != 0) setWriteTime(temporary / itemRelativePath(item.path), item.writeTime);
    }
    // Read from the zip again instead of being rebuilt from the parsed form, so the copy holds the
    // package's own bytes.
    const std::string manifestBytes = reader.read(manifestEntry, kManifestSizeCap);
    int fd = createItemForWriting(temporary, "manifest.json");
    if (fd < 0) throw PackageError(ErrorCode::Io, withSystemError("Cannot write", (temporary / "manifest.json").string(), errno));
    Descriptor manifestFile(fd);
    if (::write(manifestFile.get(), manifestBytes.data(), manifestBytes.size()) != static_cast<ssize_t>(manifestBytes.size())) {
        throw PackageError(ErrorCode::Io, "Cannot write " + (temporary / "manifest.json").string());
    }
    // Must stay the last step: an unpacking cut short before it leaves a folder that does not
    // count as complete.
    writeCompleteMarker(temporary, opened.source);
}

// Whether the complete copy at `folder` holds the manifest's files; touches its marker when it does.
bool usableCopy(const OpenedPackage& opened, const OpenOptions& options) {
    if (!presentNoLink(opened.folder / kCompleteMarker)) return false;
    // Only package errors mean "not usable"; other exceptions pass on to the caller.
    try {
        verifyFiles(opened.manifest, opened.folder, options.verifyHashes, options);
    } catch (const PackageError&) {
        return false;
    }
    // The renewed time moves the folder to the front when pruneCache, perhaps in another process,
    // ranks the copies.
    touch(opened.folder / kCompleteMarker);
    return true;
}

// Moves an unusable folder at the cache name out of the way: renamed first, so that a copy
// another process renames in meanwhile is never the one deleted.
void removeStaleCopy(const fs::path& folder) {
    std::error_code ec;
    if (!presentNoLink(folder)) return;
    // The suffix joins the last name, so the folder stays a sibling: "cache/KEY" becomes
    // "cache/KEY.deleting-412". pruneCache knows this pattern and clears what a stopped process
    // left behind.
    fs::path moved = folder;
    moved += ".deleting-" + std::to_string(::getpid());
    // A leftover from an earlier process with the same number would make the rename fail.
    fs::remove_all(moved, ec);
    fs::rename(folder, moved, ec);
    if (!ec) fs::remove_all(moved, ec);
}

// Gives the unpacked `temporary` folder the cache name. Another process opening the same
// package may have put its complete copy there first and may be loading it already: that
// copy is checked and used, and this one is dropped. Only a folder without a usable copy is
// deleted to make room.
void placeUnpackedCopy(const fs::path& temporary, const OpenedPackage& opened, const OpenOptions& options) {
    std::error_code ec;
    // Another process can take the name between the removal and the rename, and a rename onto a
    // filled folder fails. The next round then checks that newcomer before removing anything.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (usableCopy(opened, options)) return;
        removeStaleCopy(opened.folder);
        fs::rename(temporary, opened.folder, ec);
        if (!ec) return;
    }
    // The last rename may have failed because a good copy had just arrived. Otherwise the error of
    // that rename is thrown.
    if (usableCopy(opened, options)) return;
    throw fs::filesystem_error("rename", temporary, opened.folder, ec);
}

}  // namespace

// The path is not part of the key, so a package that was moved or duplicated finds the same
// folder. The 24 digits carry 96 bits of the digest; a file of 1,048,576 bytes gives a name ending
// in "-1048576".
std::string cacheKeyOf(const std::string& manifestBytes, std::uint64_t packageBytes) {
    return sha256Hex(manifestBytes).substr(0, 24) + "-" + std::to_string(packageBytes);
}

fs::path defaultCacheRoot() {
    return cacheRootBeneath(os_folders::xdgBaseFolder(switches::text("XDG_DATA_HOME"), switches::text("HOME"), ".local/share"));
}

fs::path cacheRootBeneath(const fs::path& localData) {
    if (!localData.empty()) return localData / "Halcyte Player" / "cache";
    return os_paths::runtimeFolder() / "Halcyte Player" / "cache";
}

// The `verifyHashes` argument decides, not the field of the same name in `options`, from which
// only the progress callback is used.
void verifyFiles(const PackageManifest& manifest, const fs::path& folder, bool verifyHashes, const OpenOptions& options) {
    std::uint64_t total = 0, done = 0;
    // Summed up front so that progress is reported against all files, not just the current one.
    for (const PackageEntry& item : manifest.files) total += item.bytes;
    for (const PackageEntry& item : manifest.files) {
        const int fd = openItemForReading(folder, item.path);
        // errno is read right after the open, before another call can change it.
        if (fd < 0 && errno == ELOOP) damaged(item.path, "is reached through a link.");
        if (fd < 0) throw PackageError(ErrorCode::MissingFile, "The package is incomplete: " + item.path + " is missing.");
        Descriptor file(fd);
        struct stat info {};
        // Asks the open descriptor, not the path, so type and size belong to the very file that is
        // hashed below, even if the name is replaced meanwhile.
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) damaged(item.path, "is not a regular file.");
        const auto size = static_cast<std::uint64_t>(info.st_size);
        if (size != item.bytes) {
            damaged(item.path, "has " + std::to_string(size) + " bytes, the manifest says " + std::to_string(item.bytes) + ".");
        }
        // Without `verifyHashes` no content is read and no progress reported. The digests are
        // compared as text, so letter case counts.
        if (verifyHashes && hashDescriptor(fd, item.path, options.onProgress, done, total) != item.sha256) {
            damaged(item.path, "does not match its SHA-256.");
        }
    }
}

void pruneCache(const fs::path& cacheRoot, const fs::path& keepFolder, int keepCount) {
    std::error_code ec;
    if (!fs::is_directory(cacheRoot, ec)) return;
    const auto now = fs::file_time_type::clock::now();
    std::vector<std::pair<fs::file_time_type, fs::path>> candidates;
    for (const fs::directory_entry& entry : fs::directory_iterator(cacheRoot)) {
        // Compared as written, not resolved: `keepFolder` must be built from the same `cacheRoot`,
        // as openPackage does.
        if (entry.path() == keepFolder || !entry.is_directory(ec)) continue;
        const std::string name = entry.path().filename().string();
        if (name.find(".tmp-") != std::string::npos || name.find(".deleting-") != std::string::npos) {
            const auto written = fs::last_write_time(entry.path(), ec);
            // A folder last written 25 hours ago goes, one of 23 hours stays. If the time cannot
            // be read, it stays too.
            if (!ec && now - written > kStaleFolderAge) fs::remove_all(entry.path(), ec);
            continue;
        }
        // A folder without a marker is neither removed nor counted among the copies to keep.
        if (!presentNoLink(entry.path() / kCompleteMarker)) continue;
        auto used = fs::last_write_time(entry.path() / kCompleteMarker, ec);
        // An unreadable time ranks as the oldest, so such a copy is the first to go.
        if (ec) used = fs::file_time_type::min();
        candidates.emplace_back(used, entry.path());
    }
    std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    const std::string suffix = ".deleting-" + std::to_string(::getpid());
    // After the newest-first sort the index is the rank: with five candidates and keepCount 3,
    // indexes 3 and 4 are removed. A negative count is raised to 0, since the cast would turn it
    // into a huge start index and nothing would be removed.
    for (size_t i = static_cast<size_t>(std::max(keepCount, 0)); i < candidates.size(); ++i) {
        fs::path moved = candidates[i].second;
        moved += suffix;
        if (presentNoLink(moved)) continue;  // never replaced
        // The rename takes the folder away from its cache name in one step, so another process
        // does not meet a half-deleted copy that still has its marker.
        fs::rename(candidates[i].second, moved, ec);
        if (!ec) fs::remove_all(moved, ec);
    }
}

OpenedPackage openPackage(const fs::path& path, const OpenOptions& options) {
    const auto started = std::chrono::steady_clock::now();
    std::error_code ec;
    OpenedPackage opened;
    opened.source = fs::absolute(path, ec);
    if (ec) opened.source = path;
    // Follows links, so a link to a package or to a folder opens its target.
    const fs::file_status status = fs::status(opened.source, ec);
    if (ec || !fs::exists(status)) throw PackageError(ErrorCode::NotFound, "Package not found: " + opened.source.string());
    if (fs::is_directory(status) || ::strcasecmp(opened.source.filename().c_str(), "manifest.json") == 0) {
        opened = openFolder(std::move(opened), options);
        opened.seconds = secondsSince(started);
        return opened;
    }

    opened.fromPackage = true;
    say(options, "Reading package");
    ZipReader reader = openPackageFile(opened.source);
    const ZipEntry* manifestEntry = reader.find("manifest.json");
    if (!manifestEntry) throw PackageError(ErrorCode::NotAPackage, "Not a Halcyte package (no manifest.json inside)");
    // The raw bytes are kept because the cache key is computed from them, not from the parsed
    // manifest.
    const std::string manifestBytes = reader.read(*manifestEntry, kManifestSizeCap);
    opened.manifest = parseManifest(manifestBytes);
    opened.cacheKey = cacheKeyOf(manifestBytes, reader.fileSize());
    const fs::path root = options.cacheRoot.empty() ? defaultCacheRoot() : options.cacheRoot;
    opened.folder = root / opened.cacheKey;

    bool reused = false;
    if (presentNoLink(opened.folder / kCompleteMarker)) {
        say(options, "Checking cached copy");
        try {
            verifyFiles(opened.manifest, opened.folder, options.verifyHashes, options);
            touch(opened.folder / kCompleteMarker);
            reused = true;
        } catch (const PackageError&) {
            // Removed before the free space is measured below, so that the room it took can count
            // as free.
            removeStaleCopy(opened.folder);
        }
    }
    if (!reused) {
        std::vector<const ZipEntry*> entries;
        std::uint64_t total = 0;
        // All listed files are matched and checked before anything is written, so an incomplete
        // package fails without leaving a temporary folder.
        for (const PackageEntry& item : opened.manifest.files) {
            const ZipEntry* entry = reader.find(item.path);
            if (!entry) throw PackageError(ErrorCode::MissingFile, "The package is incomplete: " + item.path + " is missing.");
            // Method 0 is a stored entry, the only kind accepted here.
            if (entry->method != 0) {
                throw PackageError(ErrorCode::Unsupported, "Compressed package entry (publish again with Halcyte): " + item.path);
            }
            if (entry->size != item.bytes) damaged(item.path, "size does not match the manifest.");
            entries.push_back(entry);
            total += item.bytes;
        }
        // The root must exist before its volume can be asked for free space. An error is not
        // handled here because creating the temporary folder below throws if the root is unusable.
        fs::create_directories(root, ec);
        const std::optional<std::uint64_t> available = options.freeBytes ? options.freeBytes(root) : volumeFreeBytes(root);
        // An unknown amount skips the check. For 300 MiB of listed files the message says 300 +
        // 256 = 556 MB.
        if (available && *available < total + kHeadroomBytes) {
            throw PackageError(ErrorCode::DiskFull, "Not enough free disk space to open this package: it needs " +
                                                        std::to_string(total / 1048576 + 256) + " MB in " + root.string() + ".");
        }
        // The process number keeps parallel opens apart. Being beneath the same root, the folder
        // can be renamed to the cache name without copying.
        const fs::path temporary = root / (opened.cacheKey + ".tmp-" + std::to_string(::getpid()));
        fs::remove_all(temporary, ec);
        fs::create_directories(temporary);
        try {
            say(options, "Unpacking project");
            unpackInto(reader, temporary, opened, entries, *manifestEntry, options);
            placeUnpackedCopy(temporary, opened, options);
        } catch (...) {
            fs::remove_all(temporary, ec);
            throw;
        }
        // Still there when another process's copy was chosen; after a successful rename there is
        // nothing left to remove.
        fs::remove_all(temporary, ec);
        opened.unpackedBytes = total;
    }
    opened.reusedCache = reused;
    // Runs after the folder is in place, for new and reused copies alike. The current folder comes
    // on top of the kept count, so 3 can leave 4.
    pruneCache(root, opened.folder, options.keepPackages);
    opened.seconds = secondsSince(started);
    return opened;
}

}  // namespace k4pkg
