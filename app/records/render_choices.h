#pragma once
// Small choices of a final render: upscale method, output size text, render region
// and the quality levels.

#include "app/records/lighting_settings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

enum class UpscaleMethod : std::int32_t { Auto = 0, Guided = 1, Lanczos = 2, Fsr = 3, DlssSr = 4, DlssRr = 5 };

// The key word of a method; values above 5 give "auto".
std::string upscaleMethodName(UpscaleMethod method);

// "auto", "guided", "lanczos", "fsr", "dlss-sr", "dlss-rr", letter case ignored.
std::optional<UpscaleMethod> parseUpscaleMethod(std::string_view textValue);

struct OutputSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// "WxH" or "WXH", nothing after the height, each side 16..8192.
std::optional<OutputSize> parseResolution(std::string_view textValue);

// The part of the frame to render, in coordinates normalised to the frame.
struct RenderRegion {
    float x0 = 0.0f, y0 = 0.0f, x1 = 1.0f, y1 = 1.0f;
    bool crop = false;  // the output image is cropped to the region
    bool operator==(const RenderRegion&) const = default;
};

// "x0,y0,x1,y1[,crop]" with 0 <= x0 < x1 <= 1 and 0 <= y0 < y1 <= 1; none otherwise.
std::optional<RenderRegion> parseRegion(std::string_view textValue);

// The four coordinates with "%.6g" joined by ",", and ",crop" when it crops.
std::string formatRegionArgument(const RenderRegion& region);

struct QualityLevel {
    const char* label;
    const char* key;
    float noiseThreshold;
    std::uint32_t adaptiveMinSamples;
    std::uint32_t maxSamples;
    float giBounces;
    float reflectionBounces;
    float refractionBounces;
};

// Levels 1..4 (Low, Medium, High, Ultra); none for 0 (Custom) and any other value.
const QualityLevel* qualityLevel(std::int32_t level);

// The label of a level; levels outside 1..4 give "Custom".
std::string qualityLevelName(std::int32_t level);

// The panorama projection 0..5 that the settings word 103 holds: rounded half away from
// zero (non-finite values and those beyond the 32-bit range give 0), clamped to 0..5.
// 0 none, 1 spherical 360, 2..4 cube 6x1 (V-Ray, Pano2VR, krpano order), 5 VR180.
std::int32_t projectionModeFromWord(float word);

// The panorama projection of a settings block (its word `panoramaMode`).
std::int32_t projectionMode(const LightingSettings& settings);

// The stereo layout of a panorama: 0 when the projection is 0, else word 104 rounded
// half away from zero and clamped to 0..2 (0 mono, 1 left-right, 2 top-bottom).
std::int32_t panoramaStereoMode(const LightingSettings& settings);

// HALCYTE_RARAZEV_LEVELS: unset 1, "0" 0, "bounces" 2 (levels also limit bounces), else 1.
int qualityLevelsMode();
