#pragma once
// The five ready-made cloud styles ("Fair-weather cumulus" … "Stratocumulus") beside the
// lighting moods: their table, their lookup by name and what choosing one writes.

#include <array>
#include <cstdint>
#include <string_view>

struct LightingSettings;

namespace sky {

struct CloudStyle {
    std::string_view name;
    float coverage, density, softness, cirrus, height, thickness, scale;
    float type;               // 0 stratus .. 1 cumulus
    std::uint32_t flags;      // bit 0: shadow the sun; bit 1: the sun may be covered
};

extern const std::array<CloudStyle, 5> kCloudStyles;

// 0..4 for a style name compared without regard to letter case, -1 for any other name.
int cloudStyleIndexByName(std::string_view name);

// Clouds on, the physical sky, the style's seven values and its packed type and flags; the
// sun, exposure, variety, wind and offsets stay as they are.
void applyCloudStyle(int style, LightingSettings& settings);

}  // namespace sky
