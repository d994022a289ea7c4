#pragma once
// The package manifest "manifest.json": what a package holds and where it came from.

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

struct PackageFileItem {
    std::string path;  // relative to the package root
    std::uint64_t bytes = 0;
    std::string sha256;  // lower-case hexadecimal
    FileTime writeTime = 0;
    std::string role;  // "asset", "settings", …

    bool operator==(const PackageFileItem&) const = default;
};

// One saved camera of a player package.
struct PackageCamera {
    int index = 0;  // position in the project's camera list
    std::string name;
    std::string group;
    std::string thumbnail;  // archive path, empty for none

    bool operator==(const PackageCamera&) const = default;
};

// One mood of a player package: a scene state or a built-in lighting preset.
struct PackageMood {
    std::string name;
    std::string kind;  // "sceneState" or "lightingPreset"
    std::string source;

    bool operator==(const PackageMood&) const = default;
};

// The player package members; written only when `player` is set.
struct PlayerPackageInfo {
    bool player = false;
    std::string cover;
    std::vector<PackageCamera> cameras;
    int homeCamera = -1;
    std::vector<PackageMood> moods;
    std::string defaultQuality = "balanced";
    std::uint32_t resolutionWidth = 1920;
    std::uint32_t resolutionHeight = 1080;
    std::uint64_t minVramMb = 0;
    std::uint64_t recommendedVramMb = 0;
    std::uint64_t meshes = 0, instances = 0, triangles = 0, instancedTriangles = 0, textureLayers = 0, textureSize = 0;
    std::uint32_t materialCacheVersion = 0;
    bool saveCamera = true, focalLength = true, verticalCorrection = true, video = true, moveSun = true;

    bool operator==(const PlayerPackageInfo&) const = default;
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
    PlayerOverlayOptions overlay;
    std::string kind = "scene";
    std::string appVersion;
    std::string prepareVersion;  // UTF-8 JSON object text, or empty
    std::string host;
    std::string document;
    std::string scene;
    std::string sceneKey;
    std::vector<PackageFileItem> files;
    PlayerPackageInfo playerInfo;

    // The first file item whose path equals `path` without regard to letter case.
    const PackageFileItem* findFile(std::string_view path) const;
    bool operator==(const PackageManifest&) const = default;
};

// The manifest's JSON text in UTF-8.
std::string writeManifest(const PackageManifest& manifest);
// Parses a manifest text; every fault throws PackageError "bad-manifest" (a newer format
// version "unsupported-version").
PackageManifest parseManifest(std::string_view text);
// Reads the manifest of a package folder, of a "manifest.json" file, or of a package file.
PackageManifest readManifest(const std::filesystem::path& path);

}  // namespace k4pkg
