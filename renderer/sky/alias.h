#pragma once
// Importance sampling of an environment table: Walker's alias method in Vose's arrangement
// over luminance times solid angle, mixed with 1 % uniform sampling by solid angle.

#include <cstdint>
#include <vector>

namespace sky {

// One 16-byte entry per texel (alias, threshold, pdf per steradian, 0) as 32-bit words.
std::vector<std::uint32_t> buildEnvironmentAliasTable(const std::vector<float>& table);

}  // namespace sky
