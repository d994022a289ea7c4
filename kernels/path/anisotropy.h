#pragma once
// Anisotropic reflection: a BSDF record's anisotropy and rotation (flag 0x4000, words 32 and
// 33) and the shading frame its GGX lobe is read in, whose x axis is the direction of
// increasing u, rotated about the normal. Header only.

#include <cmath>

#include "kernels/path/surface.h"
#include "kernels/path/surface_maps.h"
#include "kernels/shading/vec.h"

namespace path {

// The frame around the shading normal n (towards the viewer) whose tangent is the surface's
// direction of increasing u turned by `rotation` (radians) towards n x t; the plain frame
// around n where the triangle's texture coordinates give no direction.
inline shading::Frame anisotropicFrame(const Surface& s, shading::V3 n, float rotation) {
    using namespace shading;
    V3 dpdu, dpdv;
    if (!textureTangents(s, dpdu, dpdv)) return shading::Frame::around(n);
    V3 t = dpdu - n * dot(n, dpdu);
    if (!(dot(t, t) > 1e-20f)) return shading::Frame::around(n);
    t = normalize(t);
    const V3 b = cross(n, t);
    shading::Frame f;
    f.t = normalize(t * std::cos(rotation) + b * std::sin(rotation));
    f.b = cross(n, f.t);
    f.n = n;
    return f;
}

}  // namespace path
