#pragma once
// The derivation of the coat fit table (README.md): for every IOR knot and roughness sample
// of renderer/scene_build/coat_fit.h, the least-squares fit that kernels/shading/coat_fit.h defines, of
// the coat albedo it defines; three entries keep fixed values.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace coat_fit_tool {

// The fit of one coat, in double: roughness below 0.04 is smooth, else GGX alpha = roughness^2.
std::array<double, 4> fitCoat(float roughness, float ior);

// Entries whose values are fixed: (IOR 1.1, roughness 0 and 0.05) and (IOR 3.0, roughness 0).
bool isFixedEntry(std::uint32_t ior, std::uint32_t roughness);
std::array<float, 4> fixedEntry(std::uint32_t ior, std::uint32_t roughness);

// Every entry, [IOR knot][roughness sample][coefficient] in one list of 8 x 21 x 4 floats.
std::vector<float> deriveTable();

// The C++ source of renderer/scene_build/coat_fit_table.cpp for a table.
std::string tableSource(const std::vector<float>& table);

}  // namespace coat_fit_tool
