#pragma once
// What an environment bake needs from the lighting settings (`SkyBakeParams`), and the
// small accessors that decode the packed sky and cloud words.

#include <array>
#include <cstdint>

#include "renderer/sky/sun.h"

struct LightingSettings;

namespace sky {

// The integer nearest to x, halves away from zero.
int nearest(float x);

// Environment mode 0 (map), 1 (physical sky) or 2 (sky colour) of word 28.
int environmentMode(const LightingSettings& settings);
bool cloudsActive(const LightingSettings& settings);
int skyModelIndex(const LightingSettings& settings);
int cloudShadowMode(const LightingSettings& settings);
float cloudShadowStrength(const LightingSettings& settings);
// Sun color mode (word 260): 0 Filter, 1 Direct, 2 Override.
int sunColorMode(const LightingSettings& settings);

struct SkyBakeParams {
    std::int32_t mode = 0;
    float turbidity = 2.5f;
    float groundAlbedo = 0.2f;
    float sunAzimuth = 216.1f;
    float sunElevation = 53.7f;
    float sunIntensity = 1.0f;
    float skyRotation = 0;
    Rgb skyColor = {0.5f, 0.6f, 0.8f};
    bool physical = false;
    Rgb skyTint = {1, 1, 1};
    Rgb sunColor = {0, 0, 0};
    bool clouds = false;
    float coverage = 0.35f, density = 0.5f, height = 1500, thickness = 700, scale = 2.0f, variety = 1.0f,
          softness = 0.5f, cirrus = 0, windDirection = 90, windSpeed = 0, offsetX = 0, offsetY = 0, cloudTime = 0;
    bool shadowsSun = true;
    float shadowStrength = 1.0f;
    bool shadowBit1Clear = true;
    Rgb cloudSunColor = {0, 0, 0};
    float sunTemperature = 5500;
    std::int32_t skyModel = 5;
    bool sunDiscValid = false;
    Rgb sunDiscColor = {0, 0, 0};

    bool operator==(const SkyBakeParams&) const = default;
};

SkyBakeParams makeSkyBakeParams(const LightingSettings& settings, int mode);

// The colour that lights the clouds.
std::array<double, 3> cloudSunColor(const SkyBakeParams& params);

}  // namespace sky
