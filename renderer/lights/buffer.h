#pragma once
// The contents of the light buffer, assembled on the CPU from the effective scene lights,
// the viewer lights, the two light data tables and the light link masks. The renderer
// uploads the records as one buffer (renderer_lights).

#include <cstdint>
#include <span>
#include <vector>

#include "scene/scene_light.h"

struct LightBufferInputs {
    std::span<const SceneLight> sceneLights;   // the effective scene light list
    std::span<const SceneLight> viewerLights;  // packed viewer light records
    std::span<const LightTableRow> sceneTable;
    std::span<const LightTableRow> viewerTable;
    std::span<const std::uint32_t> linkMasks;  // one per instance
};

struct LightBufferContents {
    std::vector<LightTableRow> records;       // at least one record
    std::vector<SceneLight> uploadedLights;   // the light records in buffer order, before the data offsets move
    std::uint32_t lightCount = 0;             // light records (bounded, directional and out-of-tree)
    std::uint32_t outOfTreeCount = 0;
    std::uint32_t reflectionCount = 0;
    std::uint32_t cameraInvisibleCount = 0;
    std::uint32_t treeNodeCount = 0;          // 2n - 1 build nodes for n bounded lights
    std::uint32_t treeEntries = 0;            // entries of the uploaded tree
};

// A light emits when it is on, its radiance is above 0 and some colour channel is above 0.
bool lightEmits(const SceneLight& light);

LightBufferContents assembleLightBuffer(const LightBufferInputs& inputs);
