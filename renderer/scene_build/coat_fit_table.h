#pragma once
// The grid of the coat fit table (eight indices of refraction, 21 roughnesses) and the
// table, which renderer/scene_build/coat_fit_table.cpp holds as tools/coat_fit writes it.

#include <cstdint>

namespace coat_fit {

inline constexpr std::uint32_t kIors = 8;
inline constexpr std::uint32_t kRoughnesses = 21;  // 0, 0.05 ... 1
inline constexpr float kIorKnots[kIors] = {1.1f, 1.3f, 1.45f, 1.6f, 1.8f, 2.0f, 2.5f, 3.0f};

// [IOR knot][roughness sample][coefficient]
extern const float kTable[kIors][kRoughnesses][4];

// The roughness of sample j.
inline float roughnessSample(std::uint32_t j) { return static_cast<float>(j) * 0.05f; }

}  // namespace coat_fit
