#include "package/open_package.h"

#include "package/item_path.h"
#include "package/package_error.h"
#include "package/sha256.h"
#include "package/unpack_items.h"
#include "package/zip_reader.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace k4pkg {
namespace fs = std::filesystem;
namespace {

constexpr std::uint64_t kUnpackMarginBytes = 64ull << 20;
constexpr size_t kHashBuffer = 8u << 20;

void say(const OpenOptions& options, const char* stage) {
    if (options.status) options.status(stage);
}

// True when the file beneath `folder` has the item's size and, with `hashes`, its digest
// (no link followed).
bool itemMatches(const fs::path& folder, const PackageFileItem& item, bool hashes, std::string& buffer) {
    int fd = openItemForReading(folder, item.path);
    if (fd < 0) return false;
    if (!hashes) {
        struct stat info {};
        const bool sized = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                           static_cast<std::uint64_t>(info.st_size) == item.bytes;
        ::close(fd);
        return sized;
    }
    Sha256 hash;
    std::uint64_t total = 0;
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        hash.update(buffer.data(), static_cast<size_t>(n));
        total += static_cast<std::uint64_t>(n);
    }
    ::close(fd);
    return total == item.bytes && hash.finishHex() == item.sha256;
}

void removeOlderCopies(const fs::path& cacheFolder, const std::string& stem, const fs::path& keep, int keepCount) {
    std::error_code ec;
    std::vector<std::pair<fs::file_time_type, fs::path>> copies;
    for (auto it = fs::directory_iterator(cacheFolder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (it->path() == keep || name.size() != stem.size() + 17 || name.compare(0, stem.size() + 1, stem + "-") != 0) continue;
        if (!it->is_directory(ec) || it->is_symlink(ec)) continue;
        copies.emplace_back(fs::last_write_time(it->path(), ec), it->path());
    }
    std::sort(copies.begin(), copies.end(), [](auto& a, auto& b) { return a.first > b.first; });
    for (size_t i = static_cast<size_t>(std::max(keepCount, 0)); i < copies.size(); ++i) fs::remove_all(copies[i].second, ec);
}

}  // namespace

OpenedPackage openPackage(const fs::path& path, const OpenOptions& options) {
    const auto started = std::chrono::steady_clock::now();
    say(options, "Reading package");
    ZipReader reader = openPackageFile(path);
    const ZipEntry* manifestEntry = reader.find("manifest.json");
    if (!manifestEntry) throw PackageError(ErrorCode::NotAPackage, "Not a Halcyte package (no manifest.json inside)");
    if (manifestEntry->uncompressedSize > kManifestSizeCap) {
        throw PackageError(ErrorCode::BadManifest, "manifest.json is too large");
    }
    const std::string manifestText = reader.read(*manifestEntry, kManifestSizeCap);
    OpenedPackage opened;
    opened.manifest = parseManifest(manifestText);

    // One folder per package content: the digest of its manifest names it.
    std::string stem = path.stem().string();
    for (char& c : stem) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')) c = '_';
    }
    if (stem.empty() || stem[0] == '.') stem = "package" + stem;
    const std::string identity = sha256Hex(manifestText + std::to_string(reader.fileSize())).substr(0, 16);
    opened.root = options.cacheFolder / (stem + "-" + identity);

    std::uint64_t total = 0;
    for (const PackageFileItem& item : opened.manifest.files) total += item.bytes;

    say(options, "Checking cached copy");
    std::error_code ec;
    std::string buffer(options.verifyHashes ? kHashBuffer : 0, '\0');
    if (fs::is_regular_file(fs::symlink_status(opened.root / kUnpackedMarker, ec))) {
        bool complete = true;
        for (const PackageFileItem& item : opened.manifest.files) {
            if (!itemMatches(opened.root, item, options.verifyHashes, buffer)) {
                complete = false;
                break;
            }
        }
        if (complete) {
            opened.reused = true;
            if (options.progress) options.progress(total, total);
            removeOlderCopies(options.cacheFolder, stem, opened.root, options.keepOtherCopies);
            opened.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            return opened;
        }
    }

    fs::create_directories(options.cacheFolder, ec);
    struct statvfs space {};
    if (::statvfs(options.cacheFolder.c_str(), &space) == 0) {
        const std::uint64_t available = static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
        if (available < total + kUnpackMarginBytes) {
            throw PackageError(ErrorCode::DiskFull, "Not enough free disk space to open this package: it needs " +
                                                        std::to_string((total + kUnpackMarginBytes) / 1048576 + 1) +
                                                        " MB in " + options.cacheFolder.string() + ".");
        }
    }

    fs::remove_all(opened.root, ec);
    fs::create_directories(opened.root, ec);
    if (ec) throw PackageError(ErrorCode::Io, "Cannot create the folder " + opened.root.string());

    say(options, "Unpacking files");
    try {
        if (options.progress) options.progress(0, total);
        std::vector<const ZipEntry*> entries;
        for (const PackageFileItem& item : opened.manifest.files) {
            const ZipEntry* entry = reader.find(item.path);
            if (!entry) throw PackageError(ErrorCode::MissingFile, "The package is incomplete: " + item.path + " is missing.");
            if (entry->uncompressedSize != item.bytes) {
                throw PackageError(ErrorCode::CorruptFile, "The package is damaged: " + item.path + " size does not match the manifest.");
            }
            entries.push_back(entry);
        }
        UnpackCallbacks callbacks;
        callbacks.progress = options.progress;
        callbacks.noted = [&]() { say(options, "Unpacking project"); };
        callbacks.firstNoted = opened.manifest.project;
        unpackItems(reader, opened.root, opened.manifest.files, entries, callbacks);
        opened.unpackedBytes = total;
    } catch (...) {
        fs::remove_all(opened.root, ec);  // a partial copy must never be mistaken for a complete one
        throw;
    }
    int marker = createItemForWriting(opened.root, kUnpackedMarker);
    if (marker >= 0) ::close(marker);
    removeOlderCopies(options.cacheFolder, stem, opened.root, options.keepOtherCopies);
    opened.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return opened;
}

}  // namespace k4pkg
