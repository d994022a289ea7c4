#pragma once
// Blending of two row-major 3x4 instance transforms: the rotation along the shorter
// arc, the remaining stretch and the translation linearly.

#include <array>

namespace anim {

using Transform3x4 = std::array<float, 12>;

// a when t ≤ 0 or when a and b are equal, b when t ≥ 1, otherwise the blend; falls
// back to the element-wise blend when the decomposition gives a non-finite value.
Transform3x4 interpolateTransform3x4(const Transform3x4& a, const Transform3x4& b, double t);

}  // namespace anim
