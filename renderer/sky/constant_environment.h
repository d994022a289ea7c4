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

}  // namespace sky
