#pragma once
// The Henyey-Greenstein phase function of the fog: the density of scattering from the
// travel direction `in` into `out`, with anisotropy g (g > 0 forwards), sampled exactly.

#include <cmath>

#include "kernels/shading/vec.h"

namespace path::fog {

inline float henyeyGreenstein(float cosTheta, float g) {
    const float d = 1 + g * g - 2 * g * cosTheta;
    return (1 - g * g) / (4 * shading::kPi * d * std::sqrt(d));
}

// A direction scattered from the travel direction `in` (unit); its density is
// henyeyGreenstein(dot(in, out), g).
inline shading::V3 sampleHenyeyGreenstein(shading::V3 in, float g, float u1, float u2) {
    float cosTheta;
    if (std::fabs(g) < 1e-3f) {
        cosTheta = 1 - 2 * u1;
    } else {
        const float s = (1 - g * g) / (1 - g + 2 * g * u1);
        cosTheta = (1 + g * g - s * s) / (2 * g);
    }
    cosTheta = cosTheta < -1 ? -1.0f : cosTheta > 1 ? 1.0f : cosTheta;
    const float sinTheta = std::sqrt(shading::maxOf(0.0f, 1 - cosTheta * cosTheta));
    const float phi = 2 * shading::kPi * u2;
    const shading::Frame f = shading::Frame::around(in);
    return shading::normalize(f.toWorld(shading::V3{sinTheta * std::cos(phi), sinTheta * std::sin(phi), cosTheta}));
}

}  // namespace path::fog
