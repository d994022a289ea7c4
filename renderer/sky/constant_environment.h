#pragma once
// What the trace kernels may take as known about an environment: whether every texel of its
// table holds one colour, and whether every entry of its alias table gives one density. The
// kernels then read that colour and that density once per dispatch instead of per ray.

#include <cstdint>
#include <span>
#include <vector>

namespace sky {

// The frame environment's flag bits (sky_layout::kFrameEnvironmentOneColour, OneDensity) the
// table and its alias table earn; 0 for an empty or short table. The alias table may be
// empty (an environment that is not sampled): it earns no density bit then.
std::uint32_t constantEnvironmentFlags(const std::vector<float>& table, std::span<const std::uint32_t> alias);

// The flag bits the frame environment carries for an environment whose tables earned
// `constant`: those, and for a sky of one colour sky_layout::kFrameEnvironmentToScatter, so
// that surfaces leave it to their scattered rays (their BSDFs sample its light better than
// its even alias table does) and keep their light samples for the lights.
std::uint32_t environmentKernelFlags(std::uint32_t constant);

}  // namespace sky
