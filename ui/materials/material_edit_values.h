#pragma once
// The values of one material as write-back compares and sends them: the value bits that name
// them, an override merged over what the renderer reports, and the clearing of values by bits.

#include <array>
#include <cstdint>
#include <optional>

#include "app/records/material_override.h"
#include "renderer/renderer.h"

namespace materials {

// Value bits: the written-back material values in requests, answers and kept sets.
namespace value_bit {
inline constexpr std::uint32_t color = 0x1, roughness = 0x2, metalness = 0x4, ior = 0x8, reflection = 0x10,
                               refraction = 0x20, refractionGlossiness = 0x40, emission = 0x80, opacity = 0x100,
                               normalScale = 0x200, coat = 0x400, cc = 0x800;
}

using Rgb = std::array<float, 3>;

struct MaterialEditValues {
    std::optional<Rgb> color, reflection, refraction, emission;
    std::optional<float> roughness, metalness, ior, refractionGlossiness, opacity, normalScale, coatAmount,
        coatGlossiness;
    std::optional<MaterialColorCorrection> cc;

    // The value bits of what `edited` holds and `reference` lacks or holds otherwise (floats
    // compared exactly); a value `edited` lacks sets no bit.
    static std::uint32_t changedBits(const MaterialEditValues& edited, const MaterialEditValues& reference);

    friend bool operator==(const MaterialEditValues&, const MaterialEditValues&) = default;
};

// Empties the members the value bits name.
void clearOverrideValues(MaterialOverride& o, std::uint32_t bits);
MaterialEditValues mergeMaterialEditValues(const MaterialOverride* o, const MaterialSurfaceInfo& surface);

}  // namespace materials
