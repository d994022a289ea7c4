#pragma once
// What the renderer keeps of its lights and emitters between frames: the inputs of the
// light buffer, the buffer with its counts, the override and transform sets, and the
// emitter sampling state with the shadow-glass scene.

#include <cstdint>
#include <utility>
#include <vector>

#include "app/records/viewer_light.h"
#include "platform/sgpu/sgpu.h"
#include "renderer/lights/emitter_table.h"
#include "renderer/lights/overrides.h"
#include "scene/scene_light.h"

struct RendererLights {
    std::vector<SceneLight> sceneLights;      // as loaded; its size is Renderer::lightCount
    std::vector<SceneLight> effectiveLights;  // after overrides and transforms
    std::vector<SceneLight> viewerRecords;
    std::vector<LightTableRow> sceneTable;
    std::vector<LightTableRow> viewerTable;
    std::vector<std::uint32_t> linkMasks;     // per instance, trailing zeros dropped by setLightLinks
    std::vector<LightOverride> overrides;     // the last list given
    LightTransformSet transforms;
    EmissionScales emissionScales;

    // The uploaded buffer and what the trace bindings pass to the kernels.
    sgpu::Ref<sgpu::Resource> buffer;
    std::vector<SceneLight> uploadedLights;
    // Light records in the buffer, where the tree starts: the light count the frame
    // environment carries (not Renderer::lightCount, which counts the scene lights as loaded).
    std::uint32_t bufferLightCount = 0;
    std::uint32_t outOfTreeCount = 0;
    std::uint32_t reflectionCount = 0;
    std::uint32_t cameraInvisibleCount = 0;
    std::uint32_t treeNodeCount = 0;
    std::uint64_t bufferRecords = 0;

    bool dirty = false;     // the next frame rebuilds the buffer
    bool softEdit = false;  // ... and restarts accumulation softly
};

struct RendererEmitters {
    EmissiveSources sources;
    std::vector<std::uint8_t> dependencyFlags;  // per instance: 1 shadow glass, 2 emitter
    sgpu::Ref<sgpu::Resource> table;
    sgpu::Ref<sgpu::Resource> counters;
    std::uint32_t counterEnd = 16;  // 16 + material rows
    std::uint32_t shadowModeWord = 0;
    std::uint32_t transparentKernelsWord = 0;
    std::uint32_t diagnosticsWord = 0;
    std::uint32_t triangleCount = 0;
    double totalArea = 0;
    bool on = false;
    bool setUp = false;
    bool occluder = false;
    bool transparentRequest = false;

    // Shadow scenes.
    std::vector<std::pair<std::uint32_t, std::uint64_t>> glassInstances;  // instance, BLAS address
    sgpu::Ref<sgpu::Resource> glassTlas;
};

// The lights topic of a renderer: the light buffer with its edits, and emitter sampling.
struct LightState {
    RendererLights lights;
    RendererEmitters emitters;
};
