/*
 * Turns the model's rows into what the panel shows: numbers with units, swatch colours, tooltips,
 * type names and search matches. Values start from the row's stored lumens or host intensity, are
 * scaled by liveRatio to follow the renderer's current light, and then take the user's multiplier.
 * A light with known lumens is shown in bulb watts, one with only host units in those units, and
 * the rest as a bare multiplier. unitText and baseValue must choose between these cases alike, or
 * a number would carry the wrong unit.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "platform/os/text_case.h"
#include "ui/lighting/colour_buttons.h"
#include "ui/lighting/lightmix/light_mix_model.h"

namespace lightmix {

namespace {

// Both tables are indexed by hostUnits, 0 to 4, and must keep the same order; callers check the
// range first.
const char* const kValueUnits[] = {"image", "lm", "lm/m\u00B2/sr", "W", "W/m\u00B2/sr"};
const char* const kTooltipUnits[] = {"(multiplier)", "lm", "lm/m\u00B2/sr", "W (radiant)", "W/m\u00B2/sr"};

// Only the text is lowered here, so the needle must be lower case already.
bool contains(const std::string& text, const std::string& lowerNeedle) {
    return text_case::lowerCase(text).find(lowerNeedle) != std::string::npos;
}

// The pattern must hold a %s exactly when a unit is passed. Output beyond 127 characters is cut.
std::string format(const char* pattern, double a, const char* unit = nullptr) {
    char buffer[128];
    if (unit) std::snprintf(buffer, sizeof buffer, pattern, a, unit);
    else std::snprintf(buffer, sizeof buffer, pattern, a);
    return buffer;
}

}  // namespace

// Undoes the sRGB curve: 0 gives 0, 255 gives 1 and 128 about 0.216. Only the low byte counts, so
// callers can pass a packed colour shifted by 8 or 16 without masking it.
float srgbByteToLinear(std::uint32_t byte) {
    const float c = static_cast<float>(byte & 0xFF) / 255.0f;
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

// Red goes in the low byte, then green, then blue, the order in which swatchColor unpacks a tint.
std::uint32_t packSrgb(const std::array<float, 3>& c) {
    return std::uint32_t{environment_tab::linearToSrgbByte(c[0])} |
           std::uint32_t{environment_tab::linearToSrgbByte(c[1])} << 8 |
           std::uint32_t{environment_tab::linearToSrgbByte(c[2])} << 16;
}

// How far the light has moved from its loaded strength: loaded at 10 and now at 15 gives 1.5.
// Without a lookup, a record or a positive base it is 1, which leaves the stored values as they
// are and avoids a division by zero.
double LightMixModel::liveRatio(std::uint32_t i) const {
    if (!isSceneLight(i) || !sceneLightRecord || !(sceneLights[i].baseIntensity > 0)) return 1;
    const std::optional<SceneLight> r = sceneLightRecord(i);
    return r ? r->radiance / sceneLights[i].baseIntensity : 1;
}

// -1 means that no lumens are known; callers test the sign, since 0 is a valid reading.
double LightMixModel::lumensValue(std::uint32_t i) const {
    if (!isSceneLight(i) || sceneLights[i].lumens < 0) return -1;
    return sceneLights[i].lumens * liveRatio(i);
}

// Without host units, and for "LightIES" rows, the answer is 1, so that the displayed value is the
// multiplier alone.
float LightMixModel::hostValue(std::uint32_t i) const {
    if (!isSceneLight(i) || sceneLights[i].hostUnits < 0 || sceneLights[i].hostType == "LightIES") return 1;
    return static_cast<float>(sceneLights[i].hostIntensity * liveRatio(i));
}

// Lumens take precedence and become bulb watts; only a negative result falls back to the host
// value.
float LightMixModel::baseValue(std::uint32_t id) const {
    const std::uint32_t i = lightIndexOf(id);
    const double lm = lumensValue(i);
    return lm >= 0 ? static_cast<float>(lm / kBulbLumensPerWatt) : hostValue(i);
}

float LightMixModel::displayValue(std::uint32_t id) const {
    if (isSectionId(id)) return 0;
    // A viewer light of type 5 shows its power unchanged, matching its W/m² unit. For other types
    // the photometric scale is divided out to reach lumens, and then the lumens per watt.
    if (const ViewerLight* v = viewerLightAt(id))
        return v->type == 5 ? v->power : static_cast<float>(v->power / photometricScale / kBulbLumensPerWatt);
    if (!isSceneLight(id) && !isGroupId(id) && !isMaterialId(id)) return 0;
    return baseValue(id) * valueFor(id).multiplier;
}

// An empty result tells valueText to show the multiplier instead of a value with a unit.
std::string LightMixModel::unitText(std::uint32_t id) const {
    if (const ViewerLight* v = viewerLightAt(id)) return v->type == 5 ? "W/m\u00B2" : "W";
    const std::uint32_t i = lightIndexOf(id);
    if (!isSceneLight(i)) return {};
    if (lumensValue(i) >= 0) return "W";
    const LightRow& r = sceneLights[i];
    if (r.hostUnits < 0 || r.hostUnits > 4 || r.hostType == "LightIES") return {};
    return kValueUnits[r.hostUnits];
}

std::string LightMixModel::valueText(std::uint32_t id) const {
    const float v = displayValue(id);
    const std::string unit = unitText(id);
    if (unit.empty()) return format("\u00D7%.2f", valueFor(id).multiplier);
    const double a = std::fabs(v);
    // Fewer decimals as the value grows: 5 gives "5.00", 12.34 gives "12.3" and 150.4 gives "150".
    // The sign is ignored when choosing the pattern.
    return format(a >= 100 ? "%.0f %s" : a >= 10 ? "%.1f %s" : "%.2f %s", v, unit.c_str());
}

// For kind 4 the size is an angular radius in radians, so doubling and converting gives the
// diameter in degrees, rounded to thousandths: 0.00465 becomes 0.533. Other kinds answer 0.
float LightMixModel::sunDiameter(std::uint32_t i) const {
    if (!isSceneLight(i) || sceneLights[i].kind != 4) return 0;
    const double degrees = sceneLights[i].size * 2.0 * 180.0 / std::numbers::pi;
    return static_cast<float>(std::round(degrees * 1000.0) / 1000.0);
}

std::uint32_t LightMixModel::swatchColor(std::uint32_t id) const {
    const std::uint32_t row = lightIndexOf(id);
    // Brings the largest channel to 1, so the swatch shows the hue however dim the light is. The
    // floor lets black stay black.
    const auto normalised = [](std::array<float, 3> c) {
        const float m = std::max({c[0], c[1], c[2], 1e-6f});
        return std::array<float, 3>{c[0] / m, c[1] / m, c[2] / m};
    };
    if (const ViewerLight* v = viewerLightAt(row)) return packSrgb(normalised({v->color.x, v->color.y, v->color.z}));
    if (!isSceneLight(row) && !isMaterialId(row)) return 0xFFFFFF;
    const std::array<float, 3> base = baseColor(row);
    const std::uint32_t tint = valueFor(row).tint;
    // The tint is stored as sRGB and the base colour is linear, so each tint byte is decoded
    // before multiplying.
    return packSrgb(normalised({base[0] * srgbByteToLinear(tint), base[1] * srgbByteToLinear(tint >> 8),
                                base[2] * srgbByteToLinear(tint >> 16)}));
}

// Only lights with known lumens have a tooltip; the host part is added when the units are valid
// and the row is not "LightIES". 900 lm reads as 10.0 bulb W.
std::string LightMixModel::lightTooltip(std::uint32_t id) const {
    if (!isSceneLight(id)) return {};
    const double lm = lumensValue(id);
    if (lm < 0) return {};
    const LightRow& r = sceneLights[id];
    char buffer[256];
    if (r.hostUnits >= 0 && r.hostUnits <= 4 && r.hostType != "LightIES")
        std::snprintf(buffer, sizeof buffer,
                      "In 3ds Max / Blender: %.4g %s  \u00B7  %.0f lm  \u00B7  shown as %.1f bulb W (90 lm/W)",
                      static_cast<double>(hostValue(id)), kTooltipUnits[r.hostUnits], lm, lm / 90.0);
    else
        std::snprintf(buffer, sizeof buffer, "%.0f lm  \u00B7  shown as %.1f bulb W (90 lm/W)", lm, lm / 90.0);
    return buffer;
}

bool LightMixModel::matchesSearch(std::uint32_t id) const {
    if (searchText.empty() || isSectionId(id)) return true;
    const std::string needle = text_case::lowerCase(searchText);
    // A group stays visible as long as one of its members matches.
    if (const LightGroup* g = groupAt(id))
        return std::any_of(g->members.begin(), g->members.end(), [&](std::uint32_t m) { return matchesSearch(m); });
    // The fixed words let a search such as "emissive" find every row of this kind, whatever its
    // own name.
    if (id >= kLightMaterialRowBase && id < kLightMaterialRowBase + 0x10000)
        return contains("Light materials emissive emission self-illumination " + materialRowKey(id), needle);
    if (id >= kInteriorMapRowBase && id < kLightMaterialRowBase)
        return contains("Interior maps (OSL) osl interior window room " + materialRowKey(id), needle);
    if (isSceneLight(id)) {
        const LightRow& r = sceneLights[id];
        return contains(r.name, needle) || contains(r.source, needle) || (!r.group.empty() && contains(r.group, needle));
    }
    // A needle that is part of "viewer", such as "view", matches all viewer lights.
    if (const ViewerLight* v = viewerLightAt(id)) return contains(v->name, needle) || contains("viewer", needle);
    return false;
}

std::string LightMixModel::hiddenOutlineKey() const {
    std::string key;
    // The comma after each id keeps 1 and 12 ("1,12,") apart from 11 and 2 ("11,2,").
    for (std::uint32_t id : hiddenOutlines) key += std::to_string(id) + ",";
    return key;
}

std::string LightMixModel::typeLabel(std::uint32_t id) const {
    static const char* const kViewer[] = {"Point +", "Spot +", "Rect +", "Sphere +", "Disc +", "Directional +", "IES +"};
    if (const ViewerLight* v = viewerLightAt(id)) return v->type >= 0 && v->type <= 6 ? kViewer[v->type] : "";
    if (!isSceneLight(id)) return {};
    const LightRow& r = sceneLights[id];
    switch (r.kind) {
        case 0: return "Sphere";
        case 1: return "Rect";
        case 2: return "Disc";
        case 4: return "Directional";
        case 5: return "Cylinder";
        // Kind 3 arrives here and is named by the mode that makeLightRow set; unlisted kinds take
        // the same path.
        default: return r.mode == 2 ? "IES" : r.mode == 1 ? "Spot" : "Point";
    }
}

}  // namespace lightmix
