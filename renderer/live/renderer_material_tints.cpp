// Light-material tints from the light mix and the emitters of a progressive load: both
// change the emission of material rows, the first through the material overrides.
#include <cmath>
#include <utility>

#include "renderer/renderer.h"
#include "renderer/scene_build/viewer_material_updates.h"

namespace {

// Same layers with the same four floats each; a NaN is never equal.
bool sameTints(const std::map<std::uint32_t, std::array<float, 4>>& a,
               const std::map<std::uint32_t, std::array<float, 4>>& b) {
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        if (i->first != j->first) return false;
        for (int k = 0; k < 4; ++k)
            if (!(i->second[k] == j->second[k])) return false;
    }
    return true;
}

}  // namespace

void Renderer::setLightMaterialTints(std::map<std::uint32_t, std::array<float, 4>> tints) {
    MaterialTableState& m = live_.materialTables;
    if (sameTints(tints, m.emissionMix)) return;
    std::map<std::uint32_t, std::array<float, 4>> previous = std::move(m.emissionMix);
    m.emissionMix = std::move(tints);
    try {
        const std::vector<MaterialOverride> current = m.currentOverrides;
        applyMaterialOverrides(current, false);
    } catch (...) {
        // A refused re-application leaves the tables as they were: the tints must match them.
        m.emissionMix = std::move(previous);
        throw;
    }
}

void Renderer::applyProgressiveEmitters(std::span<const ProgressiveEmitter> records) {
    std::vector<std::uint32_t>* tables[3] = {&scene_.build.materialWords[0], &scene_.build.materialWords[1], nullptr};
    if (live_.liveScene && !live_.liveScene->materialRows.empty()) tables[2] = &live_.liveScene->materialRows;
    if (writeProgressiveEmitters(records, tables))
        live_.materialTables.materialWordsDirty = live_.materialTables.emissionChanged = true;
}
