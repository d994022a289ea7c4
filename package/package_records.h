#pragma once
// Records of the package container: the manifest of a package, an opened (unpacked)
// package, and the package code's error with its code word.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace k4pkg {

enum PackageErrorCode : int {
    kNotFound = 0,
    kNotAPackage = 1,
    kBadManifest = 2,
    kUnsupportedVersion = 3,
    kMissingFile = 4,
    kCorruptFile = 5,
    kDiskFull = 6,
    kUnsupported = 7,
};

// "not-found", "not-a-package", … for codes 0..7; "io" for any other code.
std::string_view packageErrorCodeWord(int code);

class PackageError : public std::runtime_error {
public:
    PackageError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }
    std::string_view codeWord() const { return packageErrorCodeWord(code_); }

private:
    int code_;
};

struct PackageFileItem {
    std::string path;  // relative to the package root
    std::uint64_t bytes = 0;
    std::string sha256;           // lower-case hexadecimal
    std::uint64_t writeTime = 0;  // FILETIME count
    std::string role;             // "asset", "settings" …
};

// The record of a package's "manifest.json".
struct PackageManifest {
    std::string format = "PentraxScenePackage";
    std::int32_t formatVersion = 1;
    std::string title;
    std::string createdUtc;
    std::string createdBy;
    std::string project = "scene/project.pstudio";  // the project entry
    std::string kind = "scene";
    std::string appVersion;
    std::string prepareVersion;
    std::string host;
    std::string document;
    std::string scene;  // the scene file, relative to the package root
    std::string sceneKey;
    std::vector<PackageFileItem> files;

    // The first file item whose path equals `path` without regard to letter case.
    const PackageFileItem* findFile(std::string_view path) const;
};

// A package unpacked into a folder (or an unpacked copy reused).
struct OpenedPackage {
    PackageManifest manifest;
    std::filesystem::path root;  // the file items' paths are relative to it
    bool reused = false;         // an already unpacked copy was taken
    double seconds = 0.0;        // how long opening took
};

}  // namespace k4pkg
