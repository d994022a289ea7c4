#pragma once
// Lights added in the studio (viewer lights) and the light mix overrides of
// scene lights. Plain values with owned texts.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/records/vector3.h"

// The most viewer lights a project, the light mix or a render holds.
inline constexpr std::size_t kMaxViewerLights = 256;

enum class ViewerLightType : std::int32_t {
    Point = 0,
    Spot = 1,
    Rect = 2,
    Sphere = 3,
    Disc = 4,
    Directional = 5,
    Ies = 6,
};

// The stored word of a type ("point" … "ies"); empty for a value outside 0..6.
std::string_view viewerLightTypeWord(std::int32_t type);
// The type of a stored word (compared exactly), or none.
std::optional<std::int32_t> viewerLightTypeFromWord(std::string_view word);

struct ViewerLight {
    std::string name;                                               // at most 256 characters
    std::int32_t type = static_cast<std::int32_t>(ViewerLightType::Point);  // 0..6
    bool enabled = true;
    bool shadows = true;
    Vec3f position;         // finite, each of magnitude below 10000000
    float azimuth = 0.0f;   // degrees about the up axis; finite
    float elevation = -90.0f;  // degrees above the horizontal, -90..90 (-90 points straight down)
    float power = 100.0f;   // 0..10000000
    Vec3f color{1.0f, 1.0f, 1.0f};  // each 0..100
    float temperature = 0.0f;  // kelvin multiplying the colour, 0 (none) or 1000..40000
    float size = 0.1f;      // 0..1000: rect width; disc, sphere, point or spot radius; directional angular diameter
    float sizeV = 0.5f;     // 0..1000: rect height
    float cone = 45.0f;     // 1..179: full spot cone angle, degrees
    float blend = 0.15f;    // 0..1: softness of a spot's edge
    std::string ies;        // IES file path, at most 4096 characters
    bool invisible = true;  // the emitter is hidden from the camera
    bool affectDiffuse = true;
    bool affectSpecular = true;
    bool affectReflections = false;

    friend bool operator==(const ViewerLight&, const ViewerLight&) = default;
};

// Light mix override ids.
inline constexpr std::int32_t kLightOverrideSceneLast = 4095;
inline constexpr std::int32_t kLightOverrideInteriorMaps = 65536;   // all interior maps; + k for one
inline constexpr std::int32_t kLightOverrideLightMaterials = 131072;  // all light materials; + k for one
inline constexpr std::int32_t kLightOverrideIdLast = 196607;
inline constexpr std::size_t kMaxLightOverrides = 4096;

// Valid ids: 0..4095 (scene lights) and 65536..196607.
bool isValidLightOverrideId(std::int32_t id);

struct LightOverride {
    std::int32_t id = 0;
    std::string source;       // the light's identity as the host names it, at most 1024 characters
    bool enabled = true;
    float multiplier = 1.0f;  // 0..100
    std::uint32_t tint = 0xFFFFFF;  // sRGB, red in the low byte; white = no tint
    std::optional<bool> invisible;  // absent: the light keeps its own setting
    std::optional<bool> affectDiffuse;
    std::optional<bool> affectSpecular;
    std::optional<bool> affectReflections;
    std::optional<float> sunSize;   // apparent sun diameter in degrees, 0..57

    friend bool operator==(const LightOverride&, const LightOverride&) = default;
};
