#pragma once
// The GGX (Trowbridge-Reitz) microfacet distribution with the height-correlated Smith
// masking term, visible-normal sampling, and the Fresnel factors the BSDFs use. All in
// the local frame of the surface: the normal is +z. Header only.

#include <cmath>

#include "kernels/shading/ggx_anisotropic.h"
#include "kernels/shading/vec.h"

namespace shading {

// The normal distribution D(h) for roughness alpha.
inline float ggxD(V3 h, float alpha) {
    if (h.z <= 0) return 0.0f;
    const float a2 = alpha * alpha;
    const float c2 = h.z * h.z;
    const float d = c2 * (a2 - 1) + 1;
    return a2 / (kPi * d * d);
}

// Smith's Lambda of direction w.
inline float ggxLambda(V3 w, float alpha) {
    const float c2 = w.z * w.z;
    if (c2 <= 0) return 1e30f;
    const float s2 = 1 - c2 > 0 ? 1 - c2 : 0.0f;
    const float t2 = s2 / c2;
    return 0.5f * (-1 + std::sqrt(1 + alpha * alpha * t2));
}
inline float ggxG1(V3 w, float alpha) { return 1.0f / (1.0f + ggxLambda(w, alpha)); }
// Height-correlated masking and shadowing of a reflection pair.
inline float ggxG2(V3 o, V3 i, float alpha) { return 1.0f / (1.0f + ggxLambda(o, alpha) + ggxLambda(i, alpha)); }

// A visible normal of direction o (o.z > 0), distributed as G1(o) max(0, o.h) D(h) / o.z:
// the stretched lobe's sampling with both alphas equal.
inline V3 ggxSampleVisibleNormal(V3 o, float alpha, float u1, float u2) { return ggxSampleVisibleNormal(o, alpha, alpha, u1, u2); }

// The density of the reflected direction i when h is sampled as a visible normal of o.
inline float ggxReflectionPdf(V3 o, V3 i, float alpha) {
    if (o.z <= 0 || i.z <= 0) return 0.0f;
    const V3 h = normalize(o + i);
    return ggxG1(o, alpha) * ggxD(h, alpha) / (4 * o.z);
}

inline V3 reflect(V3 w, V3 n) { return n * (2 * dot(w, n)) - w; }

// Fresnel reflectance of a dielectric interface; cosI >= 0 on the incident side and eta the
// relative index (transmitted side over incident side). Total internal reflection gives 1.
inline float fresnelDielectric(float cosI, float eta) {
    cosI = clamp01(cosI);
    const float sin2T = (1 - cosI * cosI) / (eta * eta);
    if (sin2T >= 1) return 1.0f;
    const float cosT = std::sqrt(1 - sin2T);
    const float rs = (cosI - eta * cosT) / (cosI + eta * cosT);
    const float rp = (eta * cosI - cosT) / (eta * cosI + cosT);
    return 0.5f * (rs * rs + rp * rp);
}

// Schlick's conductor Fresnel towards white at grazing angles.
inline V3 fresnelSchlick(V3 f0, float cosI) {
    const float m = 1 - clamp01(cosI);
    const float m5 = (m * m) * (m * m) * m;
    return f0 + (splat(1.0f) - f0) * m5;
}
// Its hemispherical average 2 int F mu dmu.
inline V3 fresnelSchlickAverage(V3 f0) { return f0 + (splat(1.0f) - f0) * (1.0f / 21.0f); }

// Hemispherical average of the dielectric Fresnel (a fit accurate to about 1e-3 for
// eta in [1, 3]; 1 / eta^2 scaling for eta < 1 follows from reciprocity).
inline float fresnelDielectricAverage(float eta) {
    if (eta >= 1) return (eta - 1) / (4.08567f + 1.00071f * eta);
    const float inv = 1 / eta;
    return 1 - (1 - (inv - 1) / (4.08567f + 1.00071f * inv)) / (inv * inv);
}

}  // namespace shading
