#pragma once
// Opening a package: its files are unpacked into a folder of the cache (or a complete
// unpacked copy there is reused), every file checked against the manifest.

#include "package/manifest.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace k4pkg {

struct OpenOptions {
    std::filesystem::path cacheFolder;
    // Whether a reused unpacked copy has its files' digests checked too (false: their sizes
    // only, for a caller that checks the digests itself off its own thread). Unpacking
    // always checks every digest, since a package from elsewhere is never trusted.
    bool verifyHashes = true;
    // Unpacked copies of other versions of the same package kept in the cache folder.
    int keepOtherCopies = 3;
    std::function<void(std::uint64_t done, std::uint64_t total)> progress;
    std::function<void(const std::string& stage)> status;
};

struct OpenedPackage {
    PackageManifest manifest;
    std::filesystem::path root;  // the file items' paths are relative to it
    bool reused = false;
    double seconds = 0;
    std::uint64_t unpackedBytes = 0;  // sum of the listed sizes this open unpacked; 0 on reuse
};

// Name of the marker an unpacked copy carries once every file is in place.
constexpr const char* kUnpackedMarker = ".halcyte-unpacked";

OpenedPackage openPackage(const std::filesystem::path& path, const OpenOptions& options);

}  // namespace k4pkg
