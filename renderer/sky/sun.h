#pragma once
// The sun of the daylight model: tabulated sun radiance by elevation and turbidity, the
// one-parameter sun colour family of a colour temperature, the three sun colour modes, and
// the exposure offset between the tabulated sun and the plain colour-temperature sun.

#include <array>

struct LightingSettings;

namespace sky {

using Rgb = std::array<float, 3>;

// 10 x 4 grids of RGB over the sun elevation nodes and the turbidity nodes.
inline constexpr int kSunElevationNodes = 10;
inline constexpr int kTurbidityNodes = 4;
inline constexpr std::array<float, kSunElevationNodes> kSunElevations = {2, 5, 10, 15, 22, 30, 45, 60, 75, 90};
inline constexpr std::array<float, kTurbidityNodes> kTurbidities = {2, 2.5f, 3.5f, 5};
using SunGrid = std::array<std::array<Rgb, kTurbidityNodes>, kSunElevationNodes>;

// A and B: sun radiance (A for sky models 0 and 3, B for the others); C: the sky's average
// colour, which scales the non-physical sky.
extern const SunGrid kSunTableA;
extern const SunGrid kSunTableB;
extern const SunGrid kSkyTintTableC;

// The table of the sun for a sky model number.
const SunGrid& sunTableForModel(int skyModel);

// The node interval of a value (first pair whose upper node is not below it) and the weight.
struct NodeSpan {
    int lower = 0;
    float weight = 0;
};
NodeSpan sunElevationSpan(float elevation);  // elevation already clamped to 2..90
NodeSpan turbiditySpan(float turbidity);     // turbidity already clamped to 2..5

// Bilinear lookup: NaN elevation is 45, NaN turbidity 2.5; clamped to 2..90 and 2..5.
Rgb skyCoefficientsForElevation(const SunGrid& table, float elevation, float turbidity);

// The colour family: c(t) = (3.8 - 0.6 t, 3.45, 2.95 + 0.7 t) and its luminance f(t).
Rgb familyColor(float t);
float familyLuminance(float t);
// (T - 5500) / 3500 clamped to lo..1 (lo is -1 or -4.2).
float familyParameter(float kelvin, float lo);

struct SunEstimate {
    float scale = 0;          // luminance scale
    float temperature = 5500; // kelvin, 5500 + 3500 t
    float red = 0, green = 0, blue = 0;
};

SunEstimate evaluateSunModel(float elevation, float turbidity, float intensity, float temperature, int skyModel);

// Sun color mode: 0 Filter, 1 Direct, 2 Override.
SunEstimate sunColorForMode(int mode, bool physical, float elevation, float turbidity, float intensity,
                            float temperature, int skyModel);

// EV between the tabulated sun and the colour-temperature sun of the settings (0 without sun).
float sunExposureOffsetEv(const LightingSettings& settings);
// The same with an explicit intensity (the preset applier uses 1 when the settings have no sun).
float sunExposureOffsetEv(float intensity, float elevation, float turbidity, float temperature);

}  // namespace sky
