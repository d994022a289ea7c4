/*
 * Clamps both inputs, finds the table cell around them and blends its four corners, first along
 * roughness and then along the index.
 */
#include "renderer/scene_build/coat_fit.h"

#include <algorithm>
#include <cmath>

namespace {

float lerp(float a, float b, float t) { return a + (b - a) * t; }

}  // namespace

std::array<float, 4> coatLobeFit(float roughness, float ior) {
    using namespace coat_fit;
    // A value that is not a number takes the low end of its range.
    ior = ior >= kIorKnots[0] ? (ior <= kIorKnots[kIors - 1] ? ior : kIorKnots[kIors - 1]) : kIorKnots[0];
    // The search stops at kIors - 2, so knot i + 1 exists; an ior of 1.5 gives i = 2 and t = 0.05
    // / 0.15, a third.
    std::uint32_t i = 0;
    while (i + 2 < kIors && kIorKnots[i + 1] < ior) ++i;
    const float t = (ior - kIorKnots[i]) / (kIorKnots[i + 1] - kIorKnots[i]);
    const float r = roughness >= 0.0f ? (roughness <= 1.0f ? roughness : 1.0f) : 0.0f;
    const float x = 20.0f * r;
    // At roughness 1, x is 20; the cap holds j at 19 with f = 1, so j + 1 stays in the table.
    const std::uint32_t j = std::min<std::uint32_t>(static_cast<std::uint32_t>(std::floor(x)), kRoughnesses - 2);
    const float f = x - static_cast<float>(j);
    std::array<float, 4> out;
    for (int k = 0; k < 4; ++k)
        out[k] = lerp(lerp(kTable[i][j][k], kTable[i][j + 1][k], f), lerp(kTable[i + 1][j][k], kTable[i + 1][j + 1][k], f), t);
    return out;
}
