#pragma once
// The coat fit a material override writes beside its coat (record words 20-23): four
// coefficients of the coat's directional albedo, as kernels/shading/coat_fit.h defines
// them, looked up bilinearly in a table over eight indices of refraction and 21
// roughnesses. tools/coat_fit derives the table; renderer/coat_fit_table.cpp holds it.

#include <array>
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

// The four coefficients for a coat of roughness (clamped to 0..1) and index (clamped to
// 1.1..3.0): bilinear between the two IOR knots around the index and the two roughness
// samples around the roughness.
std::array<float, 4> coatLobeFit(float roughness, float ior);
