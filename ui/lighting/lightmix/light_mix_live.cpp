/*
 * Adds lights and light materials reported by the host to lists that already exist. Both functions
 * skip entries already present, return how many rows were added, and rebuild the row list and log
 * just when that is not zero. A scene light's row id is its host index, so gaps are filled with
 * placeholders, and the viewer lights numbered after the scene lights have their ids moved up.
 */
#include <algorithm>
#include <cstdlib>
#include <numbers>

#include "app/process/log_stream.h"
#include "batch/scene_inputs.h"
#include "ui/lighting/lightmix/light_mix_model.h"

namespace lightmix {

namespace {

// On unless set to a value that starts with 0.
bool switchOn(const char* name) {
    const char* v = std::getenv(name);
    return !(v && v[0] == '0');
}

bool liveLightRows() {
    // The environment is read at the first call and kept for the life of the process.
    static const bool on = switchOn("HALCYTE_LIVE_LIGHT_ROWS");
    return on;
}

bool liveLightWatts() {
    static const bool on = switchOn("HALCYTE_LIVE_LIGHT_WATTS");
    return on;
}

std::string cut(std::string name) {
    if (name.size() > 200) name.resize(200);
    return name;
}

}  // namespace

std::size_t LightMixModel::addLiveLights(const std::vector<LiveSceneLight>& list) {
    if (!liveLightRows()) return 0;
    const std::size_t before = sceneLights.size();
    for (const LiveSceneLight& e : list) {
        const std::size_t n = sceneLights.size();
        // The row count grows within the loop, so entries have to come in rising index order: once
        // index 5 is in, index 3 counts as present.
        if (e.index < 0 || static_cast<std::size_t>(e.index) < n || e.index >= static_cast<std::int32_t>(kMaxSceneLights))
            continue;
        // With 3 rows and index 5, placeholders "Light 4" and "Light 5" take indices 3 and 4, so
        // the new row lands on its own index.
        while (sceneLights.size() < static_cast<std::size_t>(e.index)) {
            LightRow placeholder;
            placeholder.name = "Light " + std::to_string(sceneLights.size() + 1);
            placeholder.baseIntensity = 0;
            sceneLights.push_back(placeholder);
        }
        LightRow row = makeLightRow(e.record, cut(e.name.empty() ? "Light " + std::to_string(e.index + 1) : e.name));
        const SceneLight& r = e.record;
        const double p = photometricScale, I = r.radiance, m = (r.color.x + r.color.y + r.color.z) / 3.0;
        // p is a divisor below, so it must be positive. A light failing these tests keeps the
        // lumens makeLightRow gave it.
        if (liveLightWatts() && p > 0 && I >= 0 && m >= 0 && !(r.flags & 32u)) {
            if (r.type == 3) row.lumens = I * m * 4.0 * std::numbers::pi / p;
            else if (r.type != 4 && r.area > 0) {
                const double k = (r.type == 1 || r.type == 2) && (r.flags & 2u) ? 2.0 : 1.0;
                row.lumens = I * m * std::numbers::pi * r.area * k / p;
            }
        }
        sceneLights.push_back(std::move(row));
    }
    const std::size_t added = sceneLights.size() - before;
    if (added == 0) return 0;
    // New rows start outside any group, marked by -1.
    lightGroupOf.resize(sceneLights.size(), -1);
    const auto moved = [&](std::uint32_t id) {
        const auto s = static_cast<std::int64_t>(static_cast<std::int32_t>(id));
        // With 3 old scene lights and 2 viewer lights, ids 3 and 4 move; adding 2 makes them 5 and
        // 6. The signed comparison keeps ids with the top bit set out of the range.
        return s >= static_cast<std::int64_t>(before) && s < static_cast<std::int64_t>(before + viewerLights.size());
    };
    if (moved(selectedId)) selectedId += static_cast<std::uint32_t>(added);
    // Hidden viewer-light outlines are kept by row id too: they move with the selection.
    std::set<std::uint32_t> outlines;
    // A second set is filled because shifting in place could run into ids not yet moved.
    for (std::uint32_t id : hiddenOutlines) outlines.insert(moved(id) ? id + static_cast<std::uint32_t>(added) : id);
    hiddenOutlines = std::move(outlines);
    buildRowList();
    log_stream::Line("LIGHTMIX LIVE LIGHTS").field("added", added).field("lights", sceneLights.size()).write();
    return added;
}

std::size_t LightMixModel::addLiveLightMaterials(const std::vector<LiveLightMaterial>& list) {
    std::size_t added = 0;
    for (const LiveLightMaterial& e : list) {
        if (e.layer < 1 || e.layer > 65535) continue;
        if (std::any_of(lightMaterials.begin(), lightMaterials.end(), [&](const auto& m) { return m.layer == e.layer; }))
            continue;
        if (lightMaterials.size() >= kMaxMaterialRows) break;
        std::string name = batch::hostMaterialDisplayName(e.name);
        if (name.empty()) name = "Material " + std::to_string(e.layer);
        name = cut(std::move(name));
        // A name already taken gets its layer added, such as "Glass #7", so the rows can be told
        // apart.
        if (std::any_of(lightMaterials.begin(), lightMaterials.end(), [&](const auto& m) { return m.name == name; }))
            name += " #" + std::to_string(e.layer);
        lightMaterials.push_back(LightMaterialRow{e.layer, name, "constant", e.color});
        ++added;
    }
    if (added == 0) return 0;
    buildRowList();
    log_stream::Line("LIGHTMIX LIVE LIGHT MATERIALS").field("added", added).field("light_materials", lightMaterials.size()).write();
    return added;
}

}  // namespace lightmix
