#pragma once
// The file header of a Halcyte document: the first entry "halcyte-header.json".

#include <filesystem>
#include <string>

namespace k4pkg {

constexpr int kFileHeaderFormatVersion = 1;
// Bytes read from the start of a file to find its header.
constexpr size_t kFileHeaderScanBytes = 4096;
constexpr size_t kFileHeaderMaxBytes = 2048;

struct FileHeader {
    bool present = false;
    int formatVersion = 0;
    std::string kind;
    std::string appVersion;

    bool operator==(const FileHeader&) const = default;
};

// The header entry's JSON text; "appVersion" is left out when empty.
std::string fileHeaderJson(const std::string& kind, const std::string& appVersion);

// Reads the header from the first 4096 bytes of a file. A first entry of another name
// gives a header that is not present. Throws PackageError ("not-found",
// "not-a-package", "bad-manifest", "unsupported-version", "io").
FileHeader readFileHeader(const std::filesystem::path& path);

}  // namespace k4pkg
