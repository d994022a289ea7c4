#pragma once
// Anisotropic GGX: the distribution with its own roughness along the tangent (x) and the
// bitangent (y) of the local frame, its height-correlated Smith masking and visible-normal
// sampling, and how a material's anisotropy (-1..1) splits one alpha into the two. With
// ax = ay = alpha these are the functions of ggx.h. Header only.

#include <cmath>

#include "kernels/shading/vec.h"

namespace shading {

// The two alphas of anisotropy a (-1..1) around alpha: their product stays alpha^2, and a > 0
// widens the lobe along x (a highlight stretched along the tangent), a < 0 along y. |a| = 1
// makes them differ tenfold; each stays within 1e-4..1.
struct AnisotropicAlpha {
    float x = 0, y = 0;
};
inline AnisotropicAlpha anisotropicAlpha(float alpha, float anisotropy) {
    const float a = anisotropy < -1 ? -1.0f : anisotropy > 1 ? 1.0f : anisotropy;
    const float aspect = std::sqrt(1 - 0.9f * std::fabs(a));
    const float wide = minOf(1.0f, alpha / aspect), narrow = maxOf(1e-4f, alpha * aspect);
    return a >= 0 ? AnisotropicAlpha{wide, narrow} : AnisotropicAlpha{narrow, wide};
}

inline float ggxD(V3 h, float ax, float ay) {
    if (h.z <= 0) return 0.0f;
    const float x = h.x / ax, y = h.y / ay;
    const float d = x * x + y * y + h.z * h.z;
    return 1.0f / (kPi * ax * ay * d * d);
}
inline float ggxLambda(V3 w, float ax, float ay) {
    const float c2 = w.z * w.z;
    if (c2 <= 0) return 1e30f;
    const float t2 = (ax * ax * w.x * w.x + ay * ay * w.y * w.y) / c2;
    return 0.5f * (-1 + std::sqrt(1 + t2));
}
inline float ggxG1(V3 w, float ax, float ay) { return 1.0f / (1.0f + ggxLambda(w, ax, ay)); }
inline float ggxG2(V3 o, V3 i, float ax, float ay) {
    return 1.0f / (1.0f + ggxLambda(o, ax, ay) + ggxLambda(i, ax, ay));
}

// A visible normal of o (o.z > 0), distributed as G1(o) max(0, o.h) D(h) / o.z.
inline V3 ggxSampleVisibleNormal(V3 o, float ax, float ay, float u1, float u2) {
    const V3 vh = normalize(V3{ax * o.x, ay * o.y, o.z});
    const float lensq = vh.x * vh.x + vh.y * vh.y;
    const V3 t1 = lensq > 0 ? V3{-vh.y, vh.x, 0} * (1.0f / std::sqrt(lensq)) : V3{1, 0, 0};
    const V3 t2 = cross(vh, t1);
    const float r = std::sqrt(u1);
    const float phi = kTwoPi * u2;
    const float p1 = r * std::cos(phi);
    float p2 = r * std::sin(phi);
    const float s = 0.5f * (1 + vh.z);
    p2 = (1 - s) * safeSqrt(1 - p1 * p1) + s * p2;
    const V3 nh = t1 * p1 + t2 * p2 + vh * safeSqrt(1 - p1 * p1 - p2 * p2);
    return normalize(V3{ax * nh.x, ay * nh.y, maxOf(1e-7f, nh.z)});
}

inline float ggxReflectionPdf(V3 o, V3 i, float ax, float ay) {
    if (o.z <= 0 || i.z <= 0) return 0.0f;
    const V3 h = normalize(o + i);
    return ggxG1(o, ax, ay) * ggxD(h, ax, ay) / (4 * o.z);
}

}  // namespace shading
