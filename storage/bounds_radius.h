#pragma once
// The radius of the sphere around an axis-aligned box, which sizes navigation moves.

#include <array>

namespace storage {

// `box` is the minimum corner (x, y, z) followed by the maximum corner. An empty box
// (or one with a NaN) has radius 0.
float boundsRadius(const std::array<float, 6>& box);

}  // namespace storage
