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
    inputs.sceneLights = lights_.lights.effectiveLights;
    inputs.viewerLights = lights_.lights.viewerRecords;
    inputs.sceneTable = lights_.lights.sceneTable;
    inputs.viewerTable = lights_.lights.viewerTable;
    inputs.linkMasks = lights_.lights.linkMasks;
    LightBufferContents contents = assembleLightBuffer(inputs);

    lights_.lights.bufferLightCount = contents.lightCount;
    lights_.lights.outOfTreeCount = contents.outOfTreeCount;
    lights_.lights.reflectionCount = contents.reflectionCount;
    lights_.lights.cameraInvisibleCount = contents.cameraInvisibleCount;
    lights_.lights.treeNodeCount = contents.treeNodeCount;
    lights_.lights.uploadedLights = std::move(contents.uploadedLights);
    lights_.lights.bufferRecords = contents.records.size();

    ResourceRef buffer = uploadBuffer(contents.records.data(), contents.records.size() * sizeof(LightTableRow));
    // Commands recorded before this rebuild may still read the old buffer.
    if (lights_.lights.buffer) core_.keptAlive.push_back(std::move(lights_.lights.buffer));
    lights_.lights.buffer = std::move(buffer);
}

bool Renderer::rebuildDirtyLightBuffer(AccumulationFrame& frame) {
    if (!lights_.lights.dirty) return false;
    const auto start = std::chrono::steady_clock::now();
    rebuildLightBuffer();
    // Like an edit: a soft light edit keeps the image for a soft restart; otherwise a running
    // scene-state blend, a host motion or the settling after one does, and anything else is hard.
    AccumulationState& acc = frame_.accumulation;
    accumulation::afterLightBufferRebuild(acc, frame, lights_.lights.softEdit,
                                          sky_.transientEnvironment || acc.hostMotionPrevious);
    clearLightEditFlags();
    frame_.results.lightsChanged = true;
    frame_.prepareMs[1] += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return true;
}

void Renderer::setViewerLights(const std::vector<ViewerLight>& lights, bool softEdit) {
    ViewerLightSet set = buildViewerLightSet(lights);
    if (sameBytes(set.records, lights_.lights.viewerRecords) && sameBytes(set.table, lights_.lights.viewerTable)) return;
    lights_.lights.viewerRecords = std::move(set.records);
    lights_.lights.viewerTable = std::move(set.table);
    lights_.lights.softEdit = softEdit && (!lights_.lights.dirty || lights_.lights.softEdit);
    lights_.lights.dirty = true;
}

void Renderer::setLightLinks(std::vector<std::uint32_t> masks, bool checkOnly) {
    if (masks.size() > scene_.staticInstances.size())
        throw std::runtime_error("Light link masks name more instances than the scene has");
    while (!masks.empty() && masks.back() == 0) masks.pop_back();
    if (checkOnly || masks == lights_.lights.linkMasks) return;
    lights_.lights.linkMasks = std::move(masks);
    lights_.lights.dirty = true;
    lights_.lights.softEdit = false;
}

void Renderer::applyLightTransforms(LightTransformSet transforms) {
    LightTransformSet set = normaliseLightTransforms(std::move(transforms), lights_.lights.sceneLights.size());
    if (sameLightTransforms(set, lights_.lights.transforms)) return;
    checkTransformedLights(set, lights_.lights.sceneLights, light_layout::kRecordWords * std::uint64_t(lights_.lights.sceneTable.size()));
    lights_.lights.transforms = std::move(set);
    const std::vector<LightOverride> overrides = lights_.lights.overrides;
    applyLightOverrides(overrides, false);
}

void Renderer::applyLightOverrides(const std::vector<LightOverride>& overrides, bool softRestart) {
    // The whole list is checked first, so a refused list changes nothing: a stored bad list
    // would make every later transform change throw as it re-applies it.
    checkLightOverrides(overrides, lights_.lights.sceneLights.size());
    EmissionScales tints = emissionScalesFromOverrides(overrides);
    setLightMaterialTints(tints);
    setEmissionScales(std::move(tints));
    lights_.lights.overrides = overrides;
    std::vector<SceneLight> effective = effectiveSceneLights(lights_.lights.sceneLights, overrides, lights_.lights.transforms);
    if (sameBytes(effective, lights_.lights.effectiveLights)) return;
    lights_.lights.effectiveLights = std::move(effective);
    lights_.lights.softEdit = softRestart && (!lights_.lights.dirty || lights_.lights.softEdit);
    lights_.lights.dirty = true;
}

bool Renderer::setEmissionScales(EmissionScales scales) {
    if (scales == lights_.lights.emissionScales) return false;
    // The material rows take the new scales when the material overrides are applied again.
    lights_.lights.emissionScales = std::move(scales);
    return true;
}
