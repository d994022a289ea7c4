// The renderer's lights: the light buffer and its rebuild, viewer lights, light links,
// light transforms, light overrides and the emission scales they hand on. The setters only
// store their input and mark the buffer dirty; the next frame rebuilds it.

#include <chrono>
#include <cstring>
#include <stdexcept>

#include "kernels/lights/light_layout.h"
#include "renderer/lights/buffer.h"
#include "renderer/lights/transforms.h"
#include "renderer/lights/viewer_lights.h"
#include "renderer/renderer.h"

namespace {

template <typename T>
bool sameBytes(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

}  // namespace

void Renderer::rebuildLightBuffer() {
    LightBufferInputs inputs;
    inputs.sceneLights = lights_.effectiveLights;
    inputs.viewerLights = lights_.viewerRecords;
    inputs.sceneTable = lights_.sceneTable;
    inputs.viewerTable = lights_.viewerTable;
    inputs.linkMasks = lights_.linkMasks;
    LightBufferContents contents = assembleLightBuffer(inputs);

    lights_.bufferLightCount = contents.lightCount;
    lights_.outOfTreeCount = contents.outOfTreeCount;
    lights_.reflectionCount = contents.reflectionCount;
    lights_.cameraInvisibleCount = contents.cameraInvisibleCount;
    lights_.treeNodeCount = contents.treeNodeCount;
    lights_.uploadedLights = std::move(contents.uploadedLights);
    lights_.bufferRecords = contents.records.size();

    ResourceRef buffer = uploadBuffer(contents.records.data(), contents.records.size() * sizeof(LightTableRow));
    // Commands recorded before this rebuild may still read the old buffer.
    if (lights_.buffer) core_.keptAlive.push_back(std::move(lights_.buffer));
    lights_.buffer = std::move(buffer);
}

bool Renderer::rebuildDirtyLightBuffer(AccumulationFrame& frame) {
    if (!lights_.dirty) return false;
    const auto start = std::chrono::steady_clock::now();
    rebuildLightBuffer();
    // Like an edit: a soft light edit keeps the image for a soft restart; otherwise a running
    // scene-state blend, a host motion or the settling after one does, and anything else is hard.
    AccumulationState& acc = frame_.accumulation;
    accumulation::afterLightBufferRebuild(acc, frame, lights_.softEdit,
                                          sky_.transientEnvironment || acc.hostMotionPrevious);
    clearLightEditFlags();
    frame_.results.lightsChanged = true;
    frame_.prepareMs[1] += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return true;
}

void Renderer::setViewerLights(const std::vector<ViewerLight>& lights, bool softEdit) {
    ViewerLightSet set = buildViewerLightSet(lights);
    if (sameBytes(set.records, lights_.viewerRecords) && sameBytes(set.table, lights_.viewerTable)) return;
    lights_.viewerRecords = std::move(set.records);
    lights_.viewerTable = std::move(set.table);
    lights_.softEdit = softEdit && (!lights_.dirty || lights_.softEdit);
    lights_.dirty = true;
}

void Renderer::setLightLinks(std::vector<std::uint32_t> masks, bool checkOnly) {
    if (masks.size() > scene_.staticInstances.size())
        throw std::runtime_error("Light link masks name more instances than the scene has");
    while (!masks.empty() && masks.back() == 0) masks.pop_back();
    if (checkOnly || masks == lights_.linkMasks) return;
    lights_.linkMasks = std::move(masks);
    lights_.dirty = true;
    lights_.softEdit = false;
}

void Renderer::applyLightTransforms(LightTransformSet transforms) {
    LightTransformSet set = normaliseLightTransforms(std::move(transforms), lights_.sceneLights.size());
    if (sameLightTransforms(set, lights_.transforms)) return;
    checkTransformedLights(set, lights_.sceneLights, light_layout::kRecordWords * std::uint64_t(lights_.sceneTable.size()));
    lights_.transforms = std::move(set);
    const std::vector<LightOverride> overrides = lights_.overrides;
    applyLightOverrides(overrides, false);
}

void Renderer::applyLightOverrides(const std::vector<LightOverride>& overrides, bool softRestart) {
    // The whole list is checked first, so a refused list changes nothing: a stored bad list
    // would make every later transform change throw as it re-applies it.
    checkLightOverrides(overrides, lights_.sceneLights.size());
    EmissionScales tints = emissionScalesFromOverrides(overrides);
    setLightMaterialTints(tints);
    setEmissionScales(std::move(tints));
    lights_.overrides = overrides;
    std::vector<SceneLight> effective = effectiveSceneLights(lights_.sceneLights, overrides, lights_.transforms);
    if (sameBytes(effective, lights_.effectiveLights)) return;
    lights_.effectiveLights = std::move(effective);
    lights_.softEdit = softRestart && (!lights_.dirty || lights_.softEdit);
    lights_.dirty = true;
}

bool Renderer::setEmissionScales(EmissionScales scales) {
    if (scales == lights_.emissionScales) return false;
    // The material rows take the new scales when the material overrides are applied again.
    lights_.emissionScales = std::move(scales);
    return true;
}
