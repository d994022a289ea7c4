#pragma once
// Warps from the unit square to the directions and points the path tracer samples, each
// with its density, and the power heuristic of multiple importance sampling. Header only.

#include <cmath>

#include "kernels/shading/vec.h"

namespace shading {

// Cosine-weighted hemisphere around +z (concentric disc, then lifted); density cos / pi.
inline V3 cosineHemisphere(float u1, float u2) {
    const float a = 2 * u1 - 1, b = 2 * u2 - 1;
    float r = 0, phi = 0;
    if (a != 0 || b != 0) {
        if (a * a > b * b) {
            r = a;
            phi = (kPi / 4) * (b / a);
        } else {
            r = b;
            phi = (kPi / 2) - (kPi / 4) * (a / b);
        }
    }
    const float x = r * std::cos(phi), y = r * std::sin(phi);
    return {x, y, safeSqrt(1 - x * x - y * y)};
}
inline float cosineHemispherePdf(float cosTheta) { return cosTheta > 0 ? cosTheta * kInvPi : 0.0f; }

// Uniform in a disc of radius 1 (concentric).
inline void concentricDisc(float u1, float u2, float& x, float& y) {
    const float a = 2 * u1 - 1, b = 2 * u2 - 1;
    if (a == 0 && b == 0) {
        x = y = 0;
        return;
    }
    float r, phi;
    if (a * a > b * b) {
        r = a;
        phi = (kPi / 4) * (b / a);
    } else {
        r = b;
        phi = (kPi / 2) - (kPi / 4) * (a / b);
    }
    x = r * std::cos(phi);
    y = r * std::sin(phi);
}

// Uniform in the cone of half-angle acos(cosMax) around +z; density 1 / (2 pi (1 - cosMax)).
inline V3 uniformCone(float u1, float u2, float cosMax) {
    const float cosTheta = 1 - u1 * (1 - cosMax);
    const float sinTheta = safeSqrt(1 - cosTheta * cosTheta);
    const float phi = kTwoPi * u2;
    return {sinTheta * std::cos(phi), sinTheta * std::sin(phi), cosTheta};
}
inline float uniformConePdf(float cosMax) { return 1.0f / (kTwoPi * (1 - cosMax)); }

// Uniform on the unit sphere; density 1 / (4 pi).
inline V3 uniformSphere(float u1, float u2) {
    const float z = 1 - 2 * u1;
    const float r = safeSqrt(1 - z * z);
    const float phi = kTwoPi * u2;
    return {r * std::cos(phi), r * std::sin(phi), z};
}

// Barycentrics (b1, b2) uniform over a triangle (the square folded along its diagonal).
inline void uniformTriangle(float u1, float u2, float& b1, float& b2) {
    if (u1 + u2 > 1) {
        u1 = 1 - u1;
        u2 = 1 - u2;
    }
    b1 = u1;
    b2 = u2;
}

// The power heuristic (beta 2) weight of a strategy of density a against one of density b.
// A density of infinity marks a delta strategy, which takes everything.
inline float powerHeuristic(float a, float b) {
    if (!(a > 0)) return 0.0f;
    if (!(b > 0)) return 1.0f;
    const float r = b / a;  // a ratio keeps the squares in range for very peaked densities
    if (!(r == r)) return 0.5f;  // both infinite
    return 1.0f / (1.0f + r * r);
}

}  // namespace shading
