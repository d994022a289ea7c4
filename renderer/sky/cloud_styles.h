#pragma once
// The five ready-made cloud layers (beside the lighting moods): the values a style writes
// into the cloud words, looked up by name (ignoring case) by the batch renderer and picked
// from the Environment tab.

#include <array>
#include <cstdint>
#include <string_view>

struct LightingSettings;

namespace sky {

struct CloudStyle {
    std::string_view name;
    float coverage, density, softness, cirrus, height, thickness, scale;
    float type;           // 0 = stratus .. 1 = cumulus
    std::uint32_t flags;  // bit 0: clouds shadow the sun; bit 1: clouds may cover the sun
};

extern const std::array<CloudStyle, 5> kCloudStyles;

// 0..4 for a style name compared without regard to letter case, -1 for any other name.
int cloudStyleIndexByName(std::string_view name);

// Turns the clouds on in the physical sky and writes the style's seven values and its
// packed shadow word; the variety, wind and offsets stay.
void applyCloudStyle(const CloudStyle& style, LightingSettings& settings);

}  // namespace sky
