#pragma once
// The counts and bounds of a built scene that the scene statistics and the Z-depth
// element's default range read.

#include <cstdint>

struct SceneGeometryView;

struct SceneFigures {
    std::uint64_t meshes = 0;
    std::uint64_t instances = 0;
    std::uint64_t trianglesUnique = 0;     // over the meshes
    std::uint64_t trianglesInstanced = 0;  // over the instances
    std::uint64_t vertices = 0;
    std::uint64_t materialLayers = 0;
    std::uint32_t reducedTextures = 0;
    std::uint64_t textureCount = 0;
    float boundsMin[3] = {0, 0, 0};
    float boundsMax[3] = {0, 0, 0};
    bool boundsValid = false;  // at least one instanced vertex
    float diagonal() const;
};

// The figures of a scene: the bounds over every instanced vertex in world space.
SceneFigures sceneFiguresOf(const SceneGeometryView& scene);

// The Z-depth element's default far range: the bounds' diagonal when it exceeds 0.01, else 100.
float zDepthDefaultRangeOf(const SceneFigures& figures);
