#pragma once
// Studio edits queued for the linked host: one numbered JSON object per changed Light Mix
// row, light created in the studio or material override, made once and never changed.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/records/material_override.h"
#include "app/records/viewer_light.h"

namespace host_link {

enum class OutboxItemKind : std::uint8_t { Light = 0, CreateLight = 1, Material = 2 };

struct OutboxItem {
    std::uint64_t id = 0;
    OutboxItemKind kind = OutboxItemKind::Light;
    std::string json;  // compact JSON object, UTF-8
    std::optional<LightOverride> light;
    std::optional<ViewerLight> viewerLight;
    std::optional<MaterialOverride> material;
    std::uint64_t batchKey = 0;  // the first item id of a folded light-material apply, else 0
};

// Light Mix row ids: scene lights below 0x10000, the light-materials section 0x20000 and its
// rows 0x20001..0x2FFFF.
inline constexpr std::uint32_t kLightMaterialSection = 0x20000;
inline std::uint32_t rowId(const LightOverride& o) { return static_cast<std::uint32_t>(o.id); }
// Scene lights and single light-material rows; never the section row or interior maps.
bool isSendableLightRow(std::uint32_t id);
// 1 switched off, 2 multiplier other than 1, 4 tint other than white; 0 for rows not sendable.
std::uint8_t lightChangeMask(const LightOverride& o);
// 1 tint, 2 own roughness, 4 normal strength other than 1.
std::uint8_t materialChangeMask(const MaterialOverride& o);
bool isNeutralLightValue(const LightOverride& o);

// The process-wide item counter; 1 at start, never reused.
std::uint64_t& nextOutboxItemId();

nlohmann::json tintToLinearRgbJson(std::uint32_t colour);
// Throws when a value is not a finite number: an item never carries a null.
nlohmann::json jsonNumberTriple(float x, float y, float z);

OutboxItem makeLightItem(std::uint64_t id, const LightOverride& o, std::uint8_t mask);
OutboxItem makeCreateLightItem(std::uint64_t id, const ViewerLight& light);
OutboxItem makeMaterialItem(std::uint64_t id, const MaterialOverride& o);

// Light items, then createLight items, then material items, each taking the next counter value.
std::vector<OutboxItem> buildOutboxItems(const std::vector<LightOverride>& lights,
                                         const std::vector<ViewerLight>& viewerLights,
                                         const std::vector<MaterialOverride>& materials, std::uint64_t& counter,
                                         bool withLights, bool withViewerLights, bool withMaterials);

// Every field equal; a NaN is never equal.
inline bool viewerLightsEqual(const ViewerLight& a, const ViewerLight& b) { return a == b; }

}  // namespace host_link
