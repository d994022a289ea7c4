#pragma once
// The in-between moment of two scene states at a parameter t: lighting words by their blend
// class (stepped, around the circle, geometric, linear, or the target's), light overrides and
// material overrides paired by id and blended entry by entry.

#include <vector>

#include "app/records/lighting_settings.h"
#include "app/records/material_override.h"
#include "app/records/viewer_light.h"

namespace batch {

struct BlendableState {
    LightingSettings lighting;
    std::vector<LightOverride> lightOverrides;
    std::vector<MaterialOverride> materialOverrides;
};

enum class WordBlend { Target, Stepped, Angle, Geometric, Linear };
// How a lighting word moves between two states.
WordBlend wordBlendClass(int word);

// t = 0 gives the source, t = 1 the target; values outside behave as the nearer end.
LightingSettings interpolateLightingSettings(const LightingSettings& from, const LightingSettings& to, float t);
std::vector<LightOverride> interpolateLightOverrides(const std::vector<LightOverride>& from,
                                                     const std::vector<LightOverride>& to, float t);
std::vector<MaterialOverride> interpolateMaterialOverrides(const std::vector<MaterialOverride>& from,
                                                           const std::vector<MaterialOverride>& to, float t);
BlendableState interpolateBlendableState(const BlendableState& from, const BlendableState& to, float t);

// Each 8-bit channel of two 0xRRGGBB colours blended and rounded, halves away from zero.
std::uint32_t blendPackedColour(std::uint32_t from, std::uint32_t to, float t);

}  // namespace batch
