#pragma once
// Sheen: a soft reflection of fabric and dust towards grazing angles, laid over the rest of a
// BSDF the way the coat is. The lobe is the "Charlie" microfiber distribution
//   D(h) = (2 + 1/r) sin(theta_h)^(1/r) / (2 pi)
// with Ashikhmin's visibility V = 1 / (4 (mu_o + mu_i - mu_o mu_i)), reflecting colour x D V
// (reciprocal, no Fresnel factor); r is the sheen roughness, 0.25..1 (below 0.25 the lobe
// would reflect more than it receives at grazing angles). The BSDF below takes what the sheen
// leaves: (1 - s E(mu_o)) (1 - s E(mu_i)), with s the colour's largest component and E the
// lobe's directional albedo; its diffuse part also 1 / (1 - s E_avg), so a white sheen over a
// white Lambert base keeps all the light. Header only.

#include <cmath>

#include "kernels/shading/vec.h"

namespace shading {

inline constexpr float kSheenMinRoughness = 0.25f;

// E(mu, r) of a white sheen lobe: rows r = 0.25 + 0.75 j / 12, columns sqrt(mu) = i / 16
// (midpoint quadrature of the lobe over 500 x 500 cells of cos theta_i and phi); read
// bilinearly, which keeps within 2e-3 of the lobe's own integral.
inline constexpr int kSheenColumns = 17, kSheenRows = 13;
inline constexpr float kSheenAlbedo[kSheenRows][kSheenColumns] = {
    {0.93750f, 0.90900f, 0.85405f, 0.78787f, 0.71662f, 0.64365f, 0.57098f, 0.49992f, 0.43137f,
     0.36599f, 0.30431f, 0.24672f, 0.19358f, 0.14519f, 0.10184f, 0.06378f, 0.03125f},
    {0.86727f, 0.84261f, 0.79508f, 0.73783f, 0.67613f, 0.61279f, 0.54948f, 0.48724f, 0.42674f,
     0.36847f, 0.31277f, 0.25993f, 0.21016f, 0.16367f, 0.12065f, 0.08130f, 0.04582f},
    {0.81718f, 0.79509f, 0.75257f, 0.70138f, 0.64620f, 0.58951f, 0.53273f, 0.47673f, 0.42205f,
     0.36905f, 0.31797f, 0.26898f, 0.22221f, 0.17778f, 0.13578f, 0.09632f, 0.05953f},
    {0.77948f, 0.75924f, 0.72033f, 0.67352f, 0.62309f, 0.57126f, 0.51930f, 0.46796f, 0.41769f,
     0.36876f, 0.32133f, 0.27551f, 0.23135f, 0.18890f, 0.14818f, 0.10922f, 0.07205f},
    {0.75000f, 0.73116f, 0.69497f, 0.65148f, 0.60465f, 0.55654f, 0.50829f, 0.46057f, 0.41375f,
     0.36806f, 0.32359f, 0.28041f, 0.23852f, 0.19790f, 0.15853f, 0.12035f, 0.08333f},
    {0.72627f, 0.70852f, 0.67446f, 0.63357f, 0.58958f, 0.54440f, 0.49910f, 0.45426f, 0.41023f,
     0.36717f, 0.32516f, 0.28421f, 0.24429f, 0.20534f, 0.16728f, 0.13003f, 0.09347f},
    {0.70674f, 0.68986f, 0.65751f, 0.61872f, 0.57701f, 0.53421f, 0.49130f, 0.44882f, 0.40708f,
     0.36622f, 0.32627f, 0.28723f, 0.24903f, 0.21158f, 0.17478f, 0.13850f, 0.10256f},
    {0.69037f, 0.67420f, 0.64326f, 0.60618f, 0.56636f, 0.52552f, 0.48459f, 0.44409f, 0.40427f,
     0.36526f, 0.32707f, 0.28967f, 0.25299f, 0.21691f, 0.18129f, 0.14596f, 0.11074f},
    {0.67643f, 0.66086f, 0.63109f, 0.59546f, 0.55722f, 0.51803f, 0.47877f, 0.43993f, 0.40174f,
     0.36432f, 0.32765f, 0.29170f, 0.25635f, 0.22150f, 0.18697f, 0.15259f, 0.11812f},
    {0.66442f, 0.64936f, 0.62059f, 0.58618f, 0.54928f, 0.51149f, 0.47366f, 0.43625f, 0.39947f,
     0.36342f, 0.32808f, 0.29339f, 0.25924f, 0.22550f, 0.19199f, 0.15850f, 0.12479f},
    {0.65396f, 0.63934f, 0.61142f, 0.57806f, 0.54232f, 0.50574f, 0.46915f, 0.43297f, 0.39742f,
     0.36256f, 0.32839f, 0.29482f, 0.26175f, 0.22902f, 0.19645f, 0.16382f, 0.13085f},
    {0.64477f, 0.63052f, 0.60334f, 0.57090f, 0.53616f, 0.50064f, 0.46513f, 0.43003f, 0.39555f,
     0.36176f, 0.32862f, 0.29606f, 0.26395f, 0.23214f, 0.20044f, 0.16861f, 0.13638f},
    {0.63662f, 0.62270f, 0.59617f, 0.56453f, 0.53068f, 0.49609f, 0.46152f, 0.42738f, 0.39386f,
     0.36100f, 0.32879f, 0.29713f, 0.26589f, 0.23493f, 0.20403f, 0.17296f, 0.14142f},
};
// 2 int E mu dmu of each row.
inline constexpr float kSheenAverage[kSheenRows] = {0.17034f, 0.18366f, 0.19427f, 0.20293f, 0.21013f, 0.21623f, 0.22145f, 0.22598f, 0.22995f, 0.23345f, 0.23656f, 0.23935f, 0.24186f};

// The table's row coordinate of roughness r.
inline float sheenRow(float r) { return clamp01((r - kSheenMinRoughness) / (1 - kSheenMinRoughness)) * (kSheenRows - 1); }
inline float sheenAlbedo(float mu, float r) {
    const float x = std::sqrt(clamp01(mu)) * (kSheenColumns - 1), j = sheenRow(r);
    const int i0 = x < kSheenColumns - 2 ? static_cast<int>(x) : kSheenColumns - 2;
    const int j0 = j < kSheenRows - 2 ? static_cast<int>(j) : kSheenRows - 2;
    const float fx = x - i0, fj = j - j0;
    const float a = kSheenAlbedo[j0][i0] + (kSheenAlbedo[j0][i0 + 1] - kSheenAlbedo[j0][i0]) * fx;
    const float b = kSheenAlbedo[j0 + 1][i0] + (kSheenAlbedo[j0 + 1][i0 + 1] - kSheenAlbedo[j0 + 1][i0]) * fx;
    return a + (b - a) * fj;
}
inline float sheenAverage(float r) {
    const float j = sheenRow(r);
    const int j0 = j < kSheenRows - 2 ? static_cast<int>(j) : kSheenRows - 2;
    return kSheenAverage[j0] + (kSheenAverage[j0 + 1] - kSheenAverage[j0]) * (j - j0);
}

// D(h) V mu_i of the lobe for local directions o, i above the surface.
inline float sheenLobe(V3 o, V3 i, float r) {
    const V3 h = normalize(o + i);
    const float s2 = 1 - h.z * h.z > 0 ? 1 - h.z * h.z : 0.0f;
    const float inv = 1 / r;
    const float d = (2 + inv) * std::pow(s2, 0.5f * inv) * (0.5f * kInvPi);
    const float v = 1 / (4 * (o.z + i.z - o.z * i.z));
    return d * v * i.z;
}

struct Sheen {
    V3 colour;            // the lobe's colour times its weight; black: no sheen
    float roughness = 1;  // 0.25..1
    float strength = 0;   // the colour's largest component
    float average = 0;    // strength x E_avg

    bool on() const { return strength > 0; }
    // Sets the lobe from its colour (times weight, 0..1) and roughness (0..1).
    void set(V3 c, float r) {
        colour = V3{clamp01(c.x), clamp01(c.y), clamp01(c.z)};
        roughness = r > kSheenMinRoughness ? (r < 1 ? r : 1.0f) : kSheenMinRoughness;
        strength = maxComponent(colour);
        average = strength * sheenAverage(roughness);
    }
    // What the sheen reflects of light arriving at cos theta = mu (its largest channel).
    float albedo(float mu) const { return strength * sheenAlbedo(mu, roughness); }
    // f cos theta_i of the lobe.
    V3 value(V3 o, V3 i) const { return colour * sheenLobe(o, i, roughness); }
    // What reaches the BSDF below and comes back out; its diffuse part also diffuseScale().
    float through(float muO, float muI) const { return (1 - albedo(muO)) * (1 - albedo(muI)); }
    float diffuseScale() const {
        const float den = 1 - average;
        return 1.0f / (den > 1e-6f ? den : 1e-6f);
    }
    // The probability of sampling the sheen (cosine-distributed): its reflectance at mu_o
    // against what it passes on to a BSDF below of colour `inner`.
    float choice(float muO, V3 inner) const {
        const float e = sheenAlbedo(muO, roughness);
        const float f = luminance(colour) * e;
        const float rest = (1 - strength * e) * clamp01(luminance(inner));
        return f + rest > 0 ? f / (f + rest) : 1.0f;
    }
};

}  // namespace shading
