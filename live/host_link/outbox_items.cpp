/*
 * Turns changed light rows, studio-created lights and material overrides into numbered outbox
 * items, each holding finished JSON text and a copy of the record it came from. A change mask
 * picks what is sent: buildOutboxItems skips a light row or material whose mask is 0, and the make
 * functions write just the masked parts. The light copy matters later, when settling compares it
 * with the current row. Float values pass through finite, so a NaN or infinity throws and no item
 * results.
 */
#include "live/host_link/outbox_items.h"

#include <cmath>
#include <stdexcept>

namespace host_link {

namespace {

double finite(double v) {
    if (!std::isfinite(v)) throw std::invalid_argument("An outbox item value is not a finite number.");
    return v;
}

double srgbToLinear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

// A type outside 0 to 6 becomes "directional", so the table is not read out of range.
const char* typeWord(std::int32_t type) {
    static const char* const words[] = {"point", "spot", "rect", "sphere", "disc", "directional", "ies"};
    return type >= 0 && type <= 6 ? words[type] : "directional";
}

}  // namespace

// Accepts 0 to 0xFFFF and 0x20001 to 0x2FFFF. For 0x10005 the bit 0x10000 lies outside the 0x2FFFF
// mask, so it fails; a negative id, cast to unsigned, fails on its high bits.
bool isSendableLightRow(std::uint32_t id) { return (id & ~0x2FFFFu) == 0 && (id & 0x30000u) != 0x10000u && id != kLightMaterialSection; }

std::uint8_t lightChangeMask(const LightOverride& o) {
    if (!isSendableLightRow(rowId(o))) return 0;
    std::uint8_t mask = 0;
    if (!o.enabled) mask |= 1;
    // A NaN multiplier counts as changed, so makeLightItem meets it and throws instead of the row
    // being skipped.
    if (!(o.multiplier == 1.0f)) mask |= 2;
    // The top byte is ignored: 0xFFFFFFFF and 0x00FFFFFF are both white.
    if ((o.tint & 0xFFFFFFu) != 0xFFFFFFu) mask |= 4;
    return mask;
}

std::uint8_t materialChangeMask(const MaterialOverride& o) {
    std::uint8_t mask = 0;
    if ((o.tint & 0xFFFFFFu) != 0xFFFFFFu) mask |= 1;
    // The flag alone decides, so an own roughness is sent whatever its value.
    if (o.overrideRoughness) mask |= 2;
    if (!(o.normalStrength == 1.0f)) mask |= 4;
    return mask;
}

bool isNeutralLightValue(const LightOverride& o) {
    return o.enabled && o.multiplier == 1.0f && (o.tint & 0xFFFFFFu) == 0xFFFFFFu;
}

std::uint64_t& nextOutboxItemId() {
    static std::uint64_t counter = 1;
    return counter;
}

nlohmann::json tintToLinearRgbJson(std::uint32_t colour) {
    // The lowest byte becomes the first number: 0x000080 gives 128 / 255 = 0.502, about 0.216
    // after the curve, then 0 and 0.
    const auto channel = [&](int shift) { return srgbToLinear(((colour >> shift) & 0xFFu) / 255.0); };
    return nlohmann::json::array({channel(0), channel(8), channel(16)});
}

nlohmann::json jsonNumberTriple(float x, float y, float z) {
    return nlohmann::json::array({finite(x), finite(y), finite(z)});
}

OutboxItem makeLightItem(std::uint64_t id, const LightOverride& o, std::uint8_t mask) {
    nlohmann::json j = {{"id", id}, {"kind", "light"}, {"light", rowId(o)}};
    if (!o.source.empty()) j["source"] = o.source;
    if (mask & 1) j["enabled"] = o.enabled;
    if (mask & 2) j["multiplier"] = finite(o.multiplier);
    if (mask & 4) j["tint"] = tintToLinearRgbJson(o.tint);
    OutboxItem item;
    item.id = id;
    item.kind = OutboxItemKind::Light;
    item.json = j.dump();
    item.light = o;
    return item;
}

OutboxItem makeCreateLightItem(std::uint64_t id, const ViewerLight& v) {
    constexpr double kDegrees = 0.017453292;
    // Degrees become a unit vector with z up: azimuth 0 and elevation 0 give (1, 0, 0), elevation
    // 90 gives (0, 0, 1) up to rounding.
    const double a = v.azimuth * kDegrees, e = v.elevation * kDegrees;
    const double dx = std::cos(a) * std::cos(e), dy = std::sin(a) * std::cos(e), dz = std::sin(e);
    nlohmann::json j = {{"id", id},
                        {"kind", "createLight"},
                        {"name", v.name},
                        {"type", typeWord(v.type)},
                        {"position", jsonNumberTriple(v.position.x, v.position.y, v.position.z)},
                        {"direction", nlohmann::json::array({finite(dx), finite(dy), finite(dz)})},
                        {"power", finite(v.power)},
                        {"color", jsonNumberTriple(v.color.x, v.color.y, v.color.z)},
                        {"temperature", finite(v.temperature)},
                        {"size", finite(v.size)},
                        {"sizeV", finite(v.sizeV)},
                        {"cone", finite(v.cone)},
                        {"blend", finite(v.blend)},
                        {"enabled", v.enabled},
                        {"shadows", v.shadows}};
    OutboxItem item;
    item.id = id;
    item.kind = OutboxItemKind::CreateLight;
    item.json = j.dump();
    item.viewerLight = v;
    return item;
}

OutboxItem makeMaterialItem(std::uint64_t id, const MaterialOverride& o) {
    const std::uint8_t mask = materialChangeMask(o);
    nlohmann::json j = {{"id", id}, {"kind", "material"}, {"layer", o.layer}};
    if (!o.name.empty()) j["material"] = o.name;
    if (mask & 1) j["tint"] = tintToLinearRgbJson(o.tint);
    if (mask & 2) j["roughness"] = finite(o.roughness);
    if (mask & 4) j["normalStrength"] = finite(o.normalStrength);
    OutboxItem item;
    item.id = id;
    item.kind = OutboxItemKind::Material;
    item.json = j.dump();
    item.material = o;
    return item;
}

// The counter moves on before an item is made, so a number is used up even if making the item
// throws, and the items built so far are then lost. Skipped rows use none: from counter 5, two
// changed rows, one unchanged row and one viewer light take 5, 6 and 7 and leave 8.
std::vector<OutboxItem> buildOutboxItems(const std::vector<LightOverride>& lights,
                                         const std::vector<ViewerLight>& viewerLights,
                                         const std::vector<MaterialOverride>& materials, std::uint64_t& counter,
                                         bool withLights, bool withViewerLights, bool withMaterials) {
    std::vector<OutboxItem> items;
    if (withLights)
        for (const LightOverride& o : lights)
            if (const std::uint8_t mask = lightChangeMask(o)) items.push_back(makeLightItem(counter++, o, mask));
    if (withViewerLights)
        for (const ViewerLight& v : viewerLights) items.push_back(makeCreateLightItem(counter++, v));
    if (withMaterials)
        for (const MaterialOverride& o : materials)
            if (materialChangeMask(o)) items.push_back(makeMaterialItem(counter++, o));
    return items;
}

}  // namespace host_link
