#pragma once
// Opening a package: a package file is unpacked into a folder of its own under a cache
// root (or a complete unpacked copy there is checked and reused); an unpacked folder, or
// the manifest.json inside one, is checked in place. Listed files are always reached
// beneath their folder without following a link.

#include "package/manifest.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace k4pkg {

using ProgressCallback = std::function<void(std::uint64_t done, std::uint64_t total)>;

struct OpenOptions {
    std::filesystem::path cacheRoot;  // empty: defaultCacheRoot()
    // Whether a folder or a reused cached copy has its files' digests checked too (false:
    // their sizes only). Unpacking always checks every digest.
    bool verifyHashes = false;
    // Other completed package folders pruneCache keeps (below 0 counts as 0).
    int keepPackages = 3;
    std::function<void(std::uint64_t done, std::uint64_t total)> onProgress;
    std::function<void(const std::string& status)> onStatus;
    // Bytes free for this user on the volume of a folder, or nothing when unknown; empty:
    // the volume's own figure.
    std::function<std::optional<std::uint64_t>(const std::filesystem::path& folder)> freeBytes;
};

struct OpenedPackage {
    PackageManifest manifest;
    std::filesystem::path source;  // the absolute form of the path that was opened
    std::filesystem::path folder;  // holds the listed files under their manifest paths
    bool fromPackage = false;
    bool reusedCache = false;
    std::string cacheKey;  // the cache folder's name; empty for a folder
    double seconds = 0;
    std::uint64_t unpackedBytes = 0;  // sum of the listed sizes this call unpacked
};

// The marker a cache folder carries once every file is in place; its last-write time
// is the last open that used the folder.
constexpr const char* kCompleteMarker = ".complete";

OpenedPackage openPackage(const std::filesystem::path& path, const OpenOptions& options);

// Checks the manifest's files in `folder`: present as regular files reached without a
// link, of the listed size and, with `verifyHashes`, of the listed digest. Throws the
// first failure.
void verifyFiles(const PackageManifest& manifest, const std::filesystem::path& folder, bool verifyHashes,
                 const OpenOptions& options);

// The SHA-256 of a whole file, adding every piece read to `done` and reporting (done,
// total) after it; a file that cannot be opened is "Missing package file: " + path.
std::string sha256File(const std::filesystem::path& path, const ProgressCallback& onProgress, std::uint64_t& done,
                       std::uint64_t total);

// The per-user package cache: $XDG_DATA_HOME (else ~/.local/share) + "Halcyte Player/cache";
// without either, beneath this user's private runtime folder, never a shared one.
std::filesystem::path defaultCacheRoot();
// The same beneath a local data folder (empty: none).
std::filesystem::path cacheRootBeneath(const std::filesystem::path& localData);

// Cache housekeeping: temporary and deleting folders older than a day are removed; of
// the completed folders other than `keepFolder`, the `keepCount` most recently used stay.
void pruneCache(const std::filesystem::path& cacheRoot, const std::filesystem::path& keepFolder, int keepCount);

// Name of a package's cache folder: 24 hex digits of its manifest bytes' SHA-256, "-"
// and the package file's size.
std::string cacheKeyOf(const std::string& manifestBytes, std::uint64_t packageBytes);

}  // namespace k4pkg
