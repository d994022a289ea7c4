#pragma once
// Light overrides (on/off, multiplier, tint, visibility, contribution, sun size), the
// emission scales of emissive material layers, and the 3x4 transform of one light record.
// The renderer turns the scene lights, its light transforms and the overrides into the
// effective light list the light buffer is built from (renderer_lights).

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "app/records/transform_overrides.h"
#include "app/records/viewer_light.h"
#include "scene/scene_light.h"

// Emissive layer (override id - 0x10000) -> red, green and blue factors and the multiplier.
using EmissionScales = std::map<std::uint32_t, std::array<float, 4>>;
// Scene light index -> the 3x4 transform that replaces where the scene put the light.
using LightTransformSet = std::map<std::uint32_t, Transform3x4>;

inline constexpr std::uint32_t kLayerOverrideFirst = 0x10000;
inline constexpr std::uint32_t kLayerOverrideLast = 0x2FFFF;

// Ids 0x10000..0x2FFFF name an emissive material layer, all others a scene light.
bool isLayerOverride(const LightOverride& entry);

// Throws "Invalid light override" for the first bad entry of the list: a tint above
// 0xFFFFFF, a multiplier outside 0..100, a sun size outside 0..57, an unknown or repeated
// scene light.
void checkLightOverrides(const std::vector<LightOverride>& overrides, std::size_t sceneLightCount);

EmissionScales emissionScalesFromOverrides(const std::vector<LightOverride>& overrides);

// The light moved by M (double precision); unchanged when M is the identity.
SceneLight transformSceneLight(const SceneLight& light, const Transform3x4& m);

// A copy of the scene lights with the overrides of a checked list applied, then the
// transforms of the set.
std::vector<SceneLight> effectiveSceneLights(const std::vector<SceneLight>& sceneLights,
                                             const std::vector<LightOverride>& overrides,
                                             const LightTransformSet& transforms);

// The linear value of an sRGB byte.
double srgbByteToLinear(std::uint32_t byte);
