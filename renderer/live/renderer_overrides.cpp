// The effects of material overrides the material tables do not carry, on the live scene:
// the metal flag of a layer's faces, layers hidden by their opacity and UV placements; and
// the clay word.
#include <algorithm>

#include "renderer/live/mesh_lookup.h"
#include "renderer/live/override_effects.h"
#include "renderer/live/uv_placement.h"
#include "renderer/renderer.h"
#include "renderer/scene_build/viewer_material_updates.h"

namespace {
constexpr std::uint32_t kCutoutBit = 1u << 30;  // the face record's cut-out flag
}  // namespace

std::vector<std::uint32_t> meshesOfFaceRuns(const LiveSceneState& s, std::span<const FaceRun> runs) {
    std::vector<std::uint32_t> out;
    for (const FaceRun& run : runs) {
        if (run.count == 0) continue;
        const std::uint64_t end = static_cast<std::uint64_t>(run.first) + run.count;
        // The last mesh starting at or before the run's first face, then on while meshes start before its end.
        auto it = std::upper_bound(s.meshesByFirstFace.begin(), s.meshesByFirstFace.end(), run.first,
                                   [](std::uint32_t face, const auto& entry) { return face < entry.first; });
        if (it != s.meshesByFirstFace.begin()) --it;
        for (; it != s.meshesByFirstFace.end() && it->first < end; ++it) {
            const std::uint32_t m = it->second;
            if (m >= s.meshes.size()) continue;
            const AssetMesh& mesh = s.meshes[m];
            if (static_cast<std::uint64_t>(mesh.firstTriangle) + mesh.triangleCount > run.first) out.push_back(m);
        }
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

void Renderer::writeLayerMetal(std::uint32_t layer, bool metal) {
    if (!live_.liveScene || layer >= live_.liveScene->layerFaceRuns.size() || layer >= live_.liveScene->layerFaceWord.size()) return;
    const std::vector<FaceRun> runs = live_.liveScene->layerFaceRuns[layer];
    std::uint64_t faces = 0;
    for (const FaceRun& r : runs) faces += r.count;
    if (faces == 0) return;
    writeFaceMetal(runs, metal);
    std::uint32_t& word = live_.liveScene->layerFaceWord[layer];
    word = metal ? word | (1u << 29) : word & 0xDFFFFFFFu;
}

bool Renderer::applyLayerUvTransforms(std::span<const MaterialOverride> overrides) {
    if (!live_.liveScene) return false;
    LiveSceneState& s = *live_.liveScene;
    UvPlacementSteps steps{
        [&s](std::uint32_t layer) {
            return layer < s.layerFaceRuns.size() ? s.layerFaceRuns[layer] : std::vector<FaceRun>{};
        },
        [this](std::span<const FaceRun> runs) { return readFaceRecordRuns(runs, "Live UV readback"); },
        [this](std::span<const FaceRun> runs, std::span<const std::uint32_t> records) {
            writeFaceRecordRuns(runs, records, "Live UV upload");
        }};
    return applyUvPlacements(overrides, s.layerUvTransforms, steps);
}

void Renderer::applyLiveOverrideEffects(std::span<const MaterialOverride> overrides) {
    if (!live_.liveScene) return;
    LiveSceneState& s = *live_.liveScene;
    OverrideEffectTables tables{s.materialRows,  &s.layerFaceWord, s.layerFaceRuns,   s.layerMixed,
                                s.layerUsed,     &s.hiddenLayers,  &s.metalOverrides, &s.cutoutOverrides,
                                &s.partlyOpaqueLayers};
    const OverrideEffectSteps steps{
        [this](std::uint32_t layer, bool metal) { writeLayerMetal(layer, metal); },
        [this, &s](const std::vector<FaceRun>& runs) { rebuildLiveMeshes(meshesOfFaceRuns(s, runs)); },
        [this, &s](std::uint32_t layer, bool cutout) {
            if (layer >= s.layerFaceRuns.size() || layer >= s.layerFaceWord.size()) return;
            const std::vector<FaceRun>& runs = s.layerFaceRuns[layer];
            std::vector<std::uint32_t> records = readFaceRecordRuns(runs, "Live face readback");
            for (std::size_t f = 0; f * 4 + 3 < records.size(); ++f)
                records[f * 4 + 3] = cutout ? records[f * 4 + 3] | kCutoutBit : records[f * 4 + 3] & ~kCutoutBit;
            if (!records.empty()) writeFaceRecordRuns(runs, records, "Live face upload");
            std::uint32_t& word = s.layerFaceWord[layer];
            word = cutout ? word | kCutoutBit : word & ~kCutoutBit;
        }};
    const bool changed = applyOverrideMetalAndOpacity(overrides, tables, steps);
    if (applyLayerUvTransforms(overrides)) {
        live_.uvPlacementChanged = true;
        restartAfterEdit();
    } else if (changed) {
        restartAfterEdit();
    }
}

void Renderer::setClayFlags(std::uint32_t flags) {
    const std::uint32_t keep = clayKeepWord(flags);
    if (keep == post_.clayFlags) return;
    post_.clayFlags = keep;
    restartAfterEdit();
}
