#pragma once
// The ten built-in lighting presets (Sunrise ... Cloudy), their name lookup, and applying
// one to a lighting block: sun, sky, clouds and white balance, with the sun placed from the
// date and place when the geolocation is on.

#include <array>
#include <cstdint>
#include <string_view>

#include "renderer/sky/sun.h"

struct LightingSettings;
struct SunLocation;

namespace sky {

struct BuiltinLightingPreset {
    std::string_view name;
    float elevation = 0;
    float azimuth = 0;  // compass degrees
    bool afternoon = false;
    float sunIntensity = 0;
    float sunTemperature = 0;
    float turbidity = 0;
    float unused = 0;  // kept with the row; applying does not read it
    float skyIntensity = 0;
    std::int32_t mode = 1;  // environment mode: 1 physical sky, 2 sky colour
    Rgb skyColor = {0, 0, 0};
    bool clouds = false;
    float coverage = 0, density = 0, softness = 0, cirrus = 0, height = 0, thickness = 0;
    float shadowStrength = 0;
    std::int32_t shadowMode = 0;
    bool whiteBalance = false;
    float whiteBalanceTemperature = 6500;
    // The preset card's gradient top, bottom and accent as 0xRRGGBB (the preset grid paints them).
    std::array<std::uint32_t, 3> cardColors = {0, 0, 0};
};

extern const std::array<BuiltinLightingPreset, 10> kBuiltinLightingPresets;

// 0..9 for a preset name compared without regard to letter case, -1 for any other name.
int lightingPresetIndex(std::string_view name);

// Word 94 "Cloud shadows": 4 n + (mode & 3) with n the nearest integer to 20 (1 - strength),
// strength clamped to 0..1 (a NaN strength counts as 1).
float packModeCode(std::uint32_t mode, float strength);

// What the caller keeps across preset clicks so that the user's own cloud and geolocation
// choices come back after a preset that changed them.
struct PresetMemory {
    float savedClouds = 0;
    float lastClouds = -1;
    std::int32_t savedGeolocation = 0;
    std::int32_t lastGeolocation = -1;
};

// Writes the preset into the settings; reads the location and writes its geolocation flag and
// hour. Exposure and lights are never changed.
void applyLightingPreset(const BuiltinLightingPreset& preset, LightingSettings& settings, SunLocation& location,
                         PresetMemory* memory = nullptr);

}  // namespace sky
