#pragma once
// The parts of a path tracer's bounce, as a kernel that times them sees the work (the
// integrator's phase hooks): the ray queries, the loads of the hits' surface data, the light
// pick and light samples (with the light shapes scattered rays meet), the BSDF's evaluation
// and sampling, the ray cone's level of detail with the material and its texture samples,
// and the rest. Header only.

#include <cstdint>

namespace path {

enum class Phase : std::uint8_t { kOther, kTraversal, kGather, kLights, kBsdf, kTexture };
inline constexpr std::uint32_t kPhaseCount = 6;

}  // namespace path
