// The material surface query: what the renderer currently draws for one layer.
#include <algorithm>
#include <bit>
#include <cmath>

#include "renderer/live/mesh_lookup.h"
#include "renderer/renderer.h"
#include "renderer/scene_build/live_material_helpers.h"

namespace {

float asFloat(std::uint32_t w) { return std::bit_cast<float>(w); }

// A material made in the studio draws its colour as a base colour, or a new glass as its
// transmission; no table row holds it. A new one (no scene layer under it) also draws its
// own kind, roughness and index.
void describeViewerLayer(const ViewerMaterialLayer& v, bool onSceneLayer, MaterialSurfaceInfo& info) {
    const std::array<float, 3> colour{v.colour[0], v.colour[1], v.colour[2]};
    if (!onSceneLayer) {
        info.known = true;
        info.metal = v.kind == 1;
        info.glass = v.kind == 2;
        info.roughness = std::clamp(v.roughness, 0.04f, 1.0f);
        info.ior = std::clamp(v.ior, 1.0f, 10.0f);
        if (info.glass) info.transmission = colour;
    }
    if (v.kind != 2) {
        info.baseColour = colour;
        info.hasBaseColour = true;
    }
}

}  // namespace

void Renderer::describeLiveLayer(std::uint32_t layer, MaterialSurfaceInfo& info) const {
    if (!live_.liveScene || layer == 0 || layer >= live_.liveScene->layerFaceWord.size()) return;
    const LiveSceneState& s = *live_.liveScene;
    const std::size_t row = std::size_t(layer) * 28;
    if (row + 28 > s.materialRows.size()) return;
    const std::uint32_t* w = s.materialRows.data() + row;
    const std::uint32_t faceWord = s.layerFaceWord[layer], lobe = w[24], flags = w[7];
    info.known = true;
    info.ior = asFloat(w[0]);
    info.glass = faceWord & (1u << 28);
    info.transmission = {asFloat(w[1]), asFloat(w[2]), asFloat(w[3])};
    info.sourceReflection = lobe & 1u;
    info.reflection = {asFloat(w[20]), asFloat(w[21]), asFloat(w[22])};
    info.emissive = (flags & 1u) && !(flags & 0x10u);
    info.emission = {asFloat(w[4]), asFloat(w[5]), asFloat(w[6])};
    if (!info.emissive && !info.glass) {
        if (const auto word = findSelfIllumWord(s.materialRows, layer)) {
            info.emissive = true;
            info.emission = {asFloat(s.materialRows[*word]), asFloat(s.materialRows[*word + 1]),
                             asFloat(s.materialRows[*word + 2])};
        }
    }
    // The face word and the hidden layers are kept current by the override effects; the
    // override maps hold the states from before the first override, not the shown ones.
    info.metal = ((faceWord >> 29) & 1u) != 0;
    const bool mixed = layer < s.layerMixed.size() && s.layerMixed[layer];
    const bool hasRuns = layer < s.layerFaceRuns.size() && !s.layerFaceRuns[layer].empty();
    info.metalEditable = hasRuns && !mixed && !(lobe & 0x40u) && !(faceWord & (3u << 27));
    const bool used = layer < s.layerUsed.size() && s.layerUsed[layer];
    info.opacityEditable = used && !info.glass && !info.emissive;
    info.cutout = s.hiddenLayers.count(layer) != 0;
    if (std::size_t(layer) * 4 + 2 < s.layerWords.size()) info.normalStrength = asFloat(s.layerWords[layer * 4 + 2]);
    if (lobe & 0x80u) {
        info.baseColour = {asFloat(w[25]), asFloat(w[26]), asFloat(w[27])};
        info.hasBaseColour = true;
    }
    if (hasRuns) {
        const std::vector<std::uint32_t> meshes = meshesOfFaceRuns(s, s.layerFaceRuns[layer]);
        info.meshes = static_cast<std::uint32_t>(meshes.size());
        for (std::uint32_t m : meshes)
            if (m + 1 < s.meshInstanceStart.size()) info.instances += s.meshInstanceStart[m + 1] - s.meshInstanceStart[m];
    }
}

MaterialSurfaceInfo Renderer::materialSurfaceInfo(std::uint32_t layer) {
    const std::vector<std::uint32_t>& params = live_.liveScene ? live_.liveScene->layerWords : sceneBuild().layerHeaders[0];
    MaterialSurfaceInfo info = surfaceInfoDefaults(params, layer);
    describeLiveLayer(layer, info);
    describeWater(live_.liveScene ? live_.liveScene->materialRows : sceneBuild().materialWords[0], layer, info);
    const std::vector<ViewerMaterialLayer>& viewer = live_.materialTables.viewerMaterials;
    const std::uint32_t firstViewer = viewerLayerBase();
    if (layer >= firstViewer && layer - firstViewer < viewer.size()) {
        const ViewerMaterialLayer& v = viewer[layer - firstViewer];
        describeViewerLayer(v, v.baseLayer != 0 && v.baseLayer < firstViewer, info);
    }
    if (info.known && !info.hasBaseColour) {
        try {
            info.baseColour = diffuseAverage(layer);
        } catch (const std::exception&) {
            // A failed read-back keeps the default colour.
        }
    }
    return info;
}
