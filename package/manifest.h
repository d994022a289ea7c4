#pragma once
// The package manifest "manifest.json": what a package holds and where it came from.

#include "package/file_write_time.h"
#include "package/json_members.h"
#include "package/zip_format.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace k4pkg {

// The player's logo overlay, the manifest's "logo" object.
struct PlayerOverlayOptions {
    std::string file;
    std::string corner = "bottom-right";
    float sizePercent = 12.0f;
    float opacity = 0.85f;
    bool onLoading = true;
    bool watermark = true;

    bool operator==(const PlayerOverlayOptions&) const = default;
};

// One listed file of a package.
struct PackageEntry {
    std::string path;  // relative to the package root
    std::uint64_t bytes = 0;
    std::string sha256;  // lower-case hexadecimal
    FileTime writeTime = 0;
    std::string role;  // "asset", "settings", …

    bool operator==(const PackageEntry&) const = default;
};
using PackageFileItem = PackageEntry;

// One camera the viewer can choose.
struct PackageCamera {
    int index = -1;  // position in the project's cameras; never negative after reading
    std::string name;
    std::string group;
    std::string thumbnail;  // path of its picture in the package, or empty

    bool operator==(const PackageCamera&) const = default;
};

// One lighting mood: a scene state or a lighting preset of the project.
struct PackageMood {
    std::string name;
    std::string kind = "sceneState";  // or "lightingPreset"
    std::string source;               // the state's or preset's name

    bool operator==(const PackageMood&) const = default;
};

constexpr int kManifestFormatVersion = 1;
// manifest.json larger than this is refused.
constexpr std::uint64_t kManifestSizeCap = 64u << 20;

struct PackageManifest {
    std::string format = "PentraxScenePackage";
    int formatVersion = kManifestFormatVersion;
    std::string title;
    std::string createdUtc;
    std::string createdBy;
    std::string project = "scene/project.pstudio";
    std::string cover;
    std::vector<PackageCamera> cameras;
    int homeCamera = -1;
    std::vector<PackageMood> moods;
    std::string defaultQuality = "balanced";
    std::uint32_t resolutionWidth = 1920;
    std::uint32_t resolutionHeight = 1080;
    std::uint64_t minVramMb = 0;
    std::uint64_t recommendedVramMb = 0;
    // Statistics of the packaged scene.
    std::uint64_t meshes = 0;
    std::uint64_t instances = 0;
    std::uint64_t triangles = 0;
    std::uint64_t instancedTriangles = 0;
    std::uint64_t textureLayers = 0;
    std::uint64_t textureSize = 0;
    std::uint32_t materialCacheVersion = 0;
    PlayerOverlayOptions overlay;  // the "logo" object
    // Features of the viewing client.
    bool saveCamera = true;
    bool focalLength = true;
    bool verticalCorrection = true;
    bool video = true;
    bool moveSun = true;
    std::string kind = "scene";
    std::string appVersion;
    std::string prepareVersion;  // UTF-8 JSON object text, or empty
    // Where the scene came from: the "source" object.
    std::string sourceHost;
    std::string sourceDocument;
    std::string sourceScene;
    std::string sourceSceneKey;
    std::vector<PackageEntry> files;

    // The first file item whose path equals `path` exactly.
    const PackageEntry* findFile(std::string_view path) const;
    bool operator==(const PackageManifest&) const = default;
};

// Nothing for an empty path; otherwise a path that is not safe throws "bad-manifest" with
// "manifest <what> is not a safe relative path: <path>".
void requireSafeRelativePath(std::string_view path, std::string_view what);

// The manifest's JSON text in UTF-8.
std::string writeManifest(const PackageManifest& manifest);
// Parses a manifest text; every fault throws PackageError "bad-manifest" (a newer format
// version "unsupported-version").
PackageManifest parseManifest(std::string_view text);
// Reads the manifest of a package folder, of a "manifest.json" file, or of a package file.
PackageManifest readManifest(const std::filesystem::path& path);
// The whole text of a manifest file on disk: "Cannot read <path>" (not-found, io), or
// "manifest.json is too large" past 64 MiB.
std::string readManifestFile(const std::filesystem::path& path);
// Whether `folder`/manifest.json is a regular file (not reached through a link at its end).
bool hasManifestFile(const std::filesystem::path& folder);

}  // namespace k4pkg
