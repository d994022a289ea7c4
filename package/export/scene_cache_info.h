#pragma once
// The counts of a prepared scene that a player package's manifest carries: read from the
// packed scene file and its folder's materials.bin.

#include <cstdint>
#include <filesystem>

struct SceneCacheInfo {
    std::uint64_t meshes = 0;
    std::uint64_t instances = 0;
    std::uint64_t triangles = 0;
    std::uint64_t instancedTriangles = 0;
    std::uint32_t materialCacheVersion = 0;  // the digit after "PGM", else 0
    std::uint32_t textureSize = 0;
    std::uint32_t textureLayers = 0;
};

// Throws std::runtime_error for a file that is no packed scene, a truncated mesh or
// instance record, and a folder without materials.bin.
SceneCacheInfo sceneCacheInfo(const std::filesystem::path& sceneFile);
