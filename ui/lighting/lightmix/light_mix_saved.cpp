/*
 * Brings saved values back onto the current scene's rows and carries the detail fields to and from
 * the selected light. Saved entries are matched by source where they have one, because ids depend
 * on the scene's present order. Input is checked before the model is changed, so a throw leaves
 * the previous state in place. Details are loaded for one selection and written back just while
 * that selection still holds.
 */
#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>

#include "app/records/viewer_light_check.h"
#include "batch/material_tags.h"
#include "ui/lighting/lightmix/light_mix_model.h"

namespace lightmix {

namespace {

bool startsWith(const std::string& s, std::string_view p) { return s.compare(0, p.size(), p) == 0; }

// Either the id range or the source key is enough, so an entry with a material key is resolved by
// name even if its id lies elsewhere.
bool isMaterialValue(const LightOverride& v) {
    const auto id = static_cast<std::uint32_t>(v.id);
    return (id >= kInteriorMapRowBase && id < 0x30000) || batch::isMaterialLightKey(v.source);
}

// The tint must fit in 24 bits and the multiplier lie from 0 to 100; NaN and infinity fail.
bool validNumbers(const LightOverride& v) {
    return v.tint <= 0xFFFFFF && std::isfinite(v.multiplier) && v.multiplier >= 0 && v.multiplier <= 100;
}

[[noreturn]] void invalid() { throw std::runtime_error("Invalid saved Lightmix values"); }

}  // namespace

// Resolves materials first, then lights, with one set of used ids across both. A material that is
// gone from the scene is dropped quietly, but a missing light throws, as do bad numbers and two
// entries that land on the same row.
std::vector<LightOverride> LightMixModel::resolveSavedValues(std::vector<LightOverride> values) const {
    std::set<std::uint32_t> used;
    std::vector<LightOverride> out;
    // Runs parallel to `out`, so the second pass can skip the materials already resolved.
    std::vector<bool> material;
    for (LightOverride& v : values) {
        if (!isMaterialValue(v)) {
            out.push_back(std::move(v));
            material.push_back(false);
            continue;
        }
        std::optional<std::uint32_t> target;
        if (v.source == batch::interiorMapsTag()) target = kInteriorMapRowBase;
        else if (v.source == batch::lightMaterialsTag()) target = kLightMaterialRowBase;
        else if (startsWith(v.source, "halcyte:interior-map")) {
            for (const InteriorMapRow& m : interiorMaps)
                if (batch::interiorMapTag(m.name) == v.source) {
                    target = kInteriorMapRowBase + m.layer;
                    break;
                }
        } else if (startsWith(v.source, "halcyte:light-material")) {
            for (const LightMaterialRow& m : lightMaterials)
                if (batch::lightMaterialTag(m.name) == v.source) {
                    target = kLightMaterialRowBase + m.layer;
                    break;
                }
        } else {
            // An entry without a known key keeps its saved id, which must still name a present
            // material row.
            target = static_cast<std::uint32_t>(v.id);
        }
        if (!target || !isMaterialId(*target)) continue;
        v.id = static_cast<std::int32_t>(*target);
        if (!validNumbers(v) || !used.insert(*target).second) invalid();
        out.push_back(std::move(v));
        material.push_back(true);
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (material[i]) continue;
        LightOverride& v = out[i];
        if (!v.source.empty()) {
            std::size_t k = 0;
            while (k < sceneLights.size() && sceneLights[k].source != v.source) ++k;
            if (k == sceneLights.size()) throw std::runtime_error("A saved light is missing from this scene");
            // The light's current position replaces the saved id: a light saved as 7 that now
            // stands at index 3 becomes 3.
            v.id = static_cast<std::int32_t>(k);
        }
        const auto id = static_cast<std::uint32_t>(v.id);
        if (v.id < 0 || id >= lightCount() || !validNumbers(v) || !used.insert(id).second) invalid();
    }
    return out;
}

void LightMixModel::restoreLightValues(const std::vector<LightOverride>& values) {
    // Resolving may throw, and then the old values stay and nothing is posted.
    savedValues = resolveSavedValues(values);
    postValues();
    // The detail rows show the restored values, so the next commit does not write the old
    // ones back over them.
    loadDetails();
}

void LightMixModel::setViewerLights(const std::vector<ViewerLight>& lights) {
    if (lights.size() > kMaxViewerLights) throw std::runtime_error("Too many viewer lights");
    for (const ViewerLight& l : lights)
        if (!isValidViewerLight(l)) throw std::runtime_error("Invalid saved viewer light");
    viewerLights = lights;
    // A selection past the last light moves to the first scene light, or to none if the scene has
    // no lights.
    if (static_cast<std::int32_t>(selectedId) >= 0 && selectedId >= lightCount() + viewerLights.size())
        selectedId = sceneLights.empty() ? kNoRow : 0;
    postViewerLights();
}

// Returns false for an index out of range, an invalid light or one that is unchanged, and posts
// nothing then.
bool LightMixModel::updateViewerLight(std::size_t index, const ViewerLight& light) {
    if (index >= viewerLights.size() || !isValidViewerLight(light) || viewerLights[index] == light) return false;
    viewerLights[index] = light;
    postViewerLights();
    // Without this reload, the next commit would write the old detail fields over the new light.
    if (selectedId == lightCount() + index) loadDetails();
    return true;
}

std::vector<std::pair<std::uint32_t, std::string>> LightMixModel::lightMaterialKeys() const {
    std::vector<std::pair<std::uint32_t, std::string>> out;
    for (const LightMaterialRow& m : lightMaterials) out.emplace_back(kLightMaterialRowBase + m.layer, batch::lightMaterialTag(m.name));
    return out;
}

}  // namespace lightmix

namespace lightmix {

void LightMixModel::loadDetails() {
    // Records whose numbers the fields hold; commitDetails compares it with the selection.
    detailsId = selectedId;
    if (const ViewerLight* v = viewerLightAt(selectedId)) {
        details.power = v->type == 5 ? v->power : static_cast<float>(v->power / photometricScale / kBulbLumensPerWatt);
        details.temperature = v->temperature;
        details.size = v->size;
        details.height = v->sizeV;
        details.coneAngle = v->cone;
        details.coneBlend = v->blend;
        details.x = v->position.x, details.y = v->position.y, details.z = v->position.z;
        details.azimuth = v->azimuth;
        details.elevation = v->elevation;
    }
    if (isSceneSunSelected()) {
        const LightOverride v = valueFor(selectedId);
        details.sunSize = v.sunSize ? *v.sunSize : sunDiameter(selectedId);
    }
}

// Returns true just when the selection had moved: the fields then belong to another row, so they
// are reloaded and not stored. False covers stored, unchanged and refused edits alike.
bool LightMixModel::commitDetails() {
    if (selectedId != detailsId) {
        loadDetails();
        return true;
    }
    if (isSceneSunSelected()) {
        if (lockedToHost) return false;
        LightOverride v = valueFor(selectedId);
        const float current = v.sunSize ? *v.sunSize : sunDiameter(selectedId);
        // The tolerance keeps an untouched field from creating a saved value.
        if (std::fabs(details.sunSize - current) > 0.00001f) {
            v.sunSize = std::clamp(details.sunSize, 0.0f, 57.0f);
            setValue(v);
        }
        return false;
    }
    const ViewerLight* light = viewerLightAt(selectedId);
    if (!light) return false;
    ViewerLight copy = *light;
    if (copy.type == 5) {
        copy.power = details.power;
    } else {
        const double shown = copy.power / photometricScale / kBulbLumensPerWatt;
        // Converting power back and forth rounds, so it is rewritten just for a real change: at
        // 100 shown, the difference must exceed 0.01. Below 1 the tolerance stays at 0.0001.
        if (std::fabs(shown - details.power) > std::max<double>(details.power, 1) * 0.0001)
            copy.power = static_cast<float>(details.power * kBulbLumensPerWatt * photometricScale);
    }
    // Zero or less is stored as 0, and a positive entry is raised to at least 1000, so 500 becomes
    // 1000.
    copy.temperature = details.temperature > 0 ? std::max(details.temperature, 1000.0f) : 0;
    copy.size = details.size;
    copy.sizeV = details.height;
    copy.cone = details.coneAngle;
    copy.blend = details.coneBlend;
    copy.position = {details.x, details.y, details.z};
    copy.azimuth = details.azimuth;
    copy.elevation = details.elevation;
    // An invalid combination is not stored, and the light keeps its previous values.
    if (!(copy == *light) && isValidViewerLight(copy)) {
        viewerLights[selectedId - lightCount()] = copy;
        postViewerLights();
    }
    return false;
}

}  // namespace lightmix

namespace lightmix {

// Identifies the field by address, so the pointer must refer to this model's own `details`, not a
// copy. Fields without a range here give nullopt.
std::optional<std::pair<float, float>> LightMixModel::detailRange(const float* value) const {
    if (value == &details.size) {
        const ViewerLight* light = viewerLightAt(selectedId);
        return std::pair{0.0f, light && light->type == 5 ? 57.0f : 1000.0f};
    }
    if (value == &details.height) return std::pair{0.0f, 1000.0f};
    if (value == &details.temperature) return std::pair{0.0f, 40000.0f};
    if (value == &details.sunSize) return std::pair{0.0f, 57.0f};
    return std::nullopt;
}

}  // namespace lightmix
