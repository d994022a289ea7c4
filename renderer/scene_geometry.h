#pragma once
// The geometry a renderer is built from: the least of a loaded scene that the scene
// build needs (meshes over shared vertex and triangle arrays, and 64-byte instance
// records). SceneGeometry owns its arrays (synthetic scenes); SceneGeometryView looks at
// the arrays of a loaded scene without copying them.

#include <cstdint>
#include <span>
#include <vector>

#include "scene/scene_light.h"

class Asset;

struct SceneMesh {
    std::uint32_t firstVertex = 0;
    std::uint32_t firstTriangle = 0;
    std::uint32_t vertexCount = 0;
    std::uint32_t triangleCount = 0;
};

// The ray-tracing instance record: 3 x 4 row-major transform, instance id in the low 24
// bits and mask in the top 8 bits of `idAndMask`, then contribution and flags, and the
// mesh index (the renderer replaces it by the mesh's acceleration-structure address).
struct SceneInstance {
    float transform[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    std::uint32_t idAndMask = 0xFF000000u;
    std::uint32_t contributionAndFlags = 0;
    std::uint64_t mesh = 0;

    std::uint32_t instanceId() const { return idAndMask & 0xFFFFFFu; }
    std::uint32_t instanceMask() const { return idAndMask >> 24; }
};
static_assert(sizeof(SceneInstance) == 64, "instance records are 64 bytes");

struct SceneGeometry {
    std::vector<float> positions;        // three floats per vertex
    std::vector<std::uint32_t> indices;  // three per triangle, relative to the mesh's first vertex
    std::vector<SceneMesh> meshes;
    std::vector<SceneInstance> instances;
    std::uint32_t movingInstance = 0;
    std::uint32_t materialVersion = 1;
    bool hasMaterialRecords = false;
};

struct SceneGeometryView {
    std::span<const float> positions;
    std::span<const std::uint32_t> indices;
    std::vector<SceneMesh> meshes;
    std::vector<SceneInstance> instances;
    std::uint32_t movingInstance = 0;
    std::uint32_t materialVersion = 1;
    bool hasMaterialRecords = false;
    // What the light buffer and the emitter placeholders take from a loaded scene.
    std::span<const SceneLight> lights;
    std::span<const LightTableRow> lightTable;
    std::span<const std::uint32_t> lightLinks;
    std::uint32_t materialRows = 0;
};

SceneGeometryView viewOf(const SceneGeometry& scene);
// A loaded scene: its instance records carry their mesh index as the instance id.
SceneGeometryView viewOf(const Asset& asset);
