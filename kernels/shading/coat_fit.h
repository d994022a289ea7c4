#pragma once
// The fit of the coat layer that material overrides hand the kernels with their coat (BSDF
// record flag 0x40, words 20-23; docs/SHADING.md). Four coefficients c0..c3 stand for the
// coat's directional albedo at weight 1,
//
//   E(mu) ~ c0 + c1 x^2 + c2 x^4 + c3 x^6,   x = 1 - mu,
//
// the share of light arriving at cos theta = mu that the coat reflects: the GGX lobe of
// alpha = roughness^2 with the dielectric Fresnel factor of the coat's index, single
// scattering (coatDirectionalAlbedo below), or the Fresnel factor itself for a smooth coat.
// The coefficients are the least-squares fit over 32 evenly spaced mu, each residual
// weighted by sqrt(mu). The hemispherical average 2 int E mu dmu of the polynomial is
// c0 + c1 / 6 + c2 / 15 + c3 / 28. Header only.

#include <cmath>

#include "kernels/shading/ggx.h"
#include "kernels/shading/vec.h"

namespace shading {

// The fitted albedo at mu, kept in 0..1; a coefficient that is not finite makes it 0.
inline float fittedCoatAlbedo(const float c[4], float mu) {
    const float x = 1 - clamp01(mu), x2 = x * x;
    const float e = c[0] + x2 * (c[1] + x2 * (c[2] + x2 * c[3]));
    return e > 0 && e < 3.0e38f ? (e < 1 ? e : 1.0f) : 0.0f;
}

// The fit's hemispherical average, kept in 0..1.
inline float fittedCoatAverage(const float c[4]) {
    const float a = c[0] + c[1] * (1.0f / 6.0f) + c[2] * (1.0f / 15.0f) + c[3] * (1.0f / 28.0f);
    return a > 0 && a < 3.0e38f ? (a < 1 ? a : 1.0f) : 0.0f;
}

// What the fit stands for: the directional albedo of a coat of weight 1, GGX alpha and
// index eta, at cos theta = mu (0 < mu <= 1). Smooth (alpha 0): the Fresnel factor. Rough:
// the mean of F(o.h) G2 / G1 over visible normals, by a k x k midpoint rule.
inline double coatDirectionalAlbedo(float mu, float alpha, float eta, int k = 32) {
    if (alpha <= 0) return fresnelDielectric(mu, eta);
    const V3 o{safeSqrt(1 - mu * mu), 0.0f, mu};
    const float g1 = ggxG1(o, alpha);
    double sum = 0;
    for (int a = 0; a < k; ++a)
        for (int b = 0; b < k; ++b) {
            const V3 h = ggxSampleVisibleNormal(o, alpha, (a + 0.5f) / k, (b + 0.5f) / k);
            const V3 i = reflect(o, h);
            if (i.z > 0) sum += fresnelDielectric(dot(o, h), eta) * ggxG2(o, i, alpha) / g1;
        }
    return sum / (double(k) * k);
}

}  // namespace shading
