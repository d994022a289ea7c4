/*
 * Maps water types to their stored words and back through one shared table, and decides whether a
 * material override changes anything.
 */
#include "app/records/material_override.h"

#include <array>

namespace {
// A word's position is the numeric value of its MaterialWaterType, so "pond" at index 2 is Pond =
// 2. Reordering the words breaks both lookups.
constexpr std::array<std::string_view, 5> kWaterTypeWords = {"none", "pool", "pond", "fountain", "sea"};
}  // namespace

std::string_view materialWaterTypeWord(MaterialWaterType type) {
    const auto index = static_cast<std::size_t>(type);
    return index < kWaterTypeWords.size() ? kWaterTypeWords[index] : std::string_view();
}

std::optional<MaterialWaterType> materialWaterTypeFromWord(std::string_view word) {
    // The match is exact, including letter case: "Pool" gives no value.
    for (std::size_t i = 0; i < kWaterTypeWords.size(); ++i)
        if (kWaterTypeWords[i] == word) return static_cast<MaterialWaterType>(i);
    return std::nullopt;
}

bool carriesOptionalPart(const MaterialOverride& o) {
    // Tests presence, not value, so an opacity holding 0 still counts.
    return o.baseCC || o.baseColor || o.metalness || o.ior || o.reflection || o.refraction || o.emission ||
           o.emissionIntensity || o.opacity || o.coatAmount || o.coatGlossiness || o.refractionGlossiness ||
           o.waveStrength || o.waveSpeed || o.waveSize || o.windDirection || o.waterClarity || o.caustics ||
           o.waterColor || o.waterType || o.uvTilingU || o.uvTilingV || o.uvOffsetU || o.uvOffsetV || o.uvRotation;
}

bool MaterialOverride::isEdited() const {
    return tint != 0xFFFFFFu || overrideRoughness || normalStrength != 1.0f || carriesOptionalPart(*this);
}
