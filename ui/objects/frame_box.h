#pragma once
// A world box of six floats (min x, y, z, max x, y, z); valid when min <= max on every axis.

#include <array>
#include <cfloat>

namespace frame_bounds {

struct Box {
    std::array<float, 6> v = {FLT_MAX, FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX};
    bool valid() const { return v[0] <= v[3] && v[1] <= v[4] && v[2] <= v[5]; }
};

}  // namespace frame_bounds
