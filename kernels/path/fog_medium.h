#pragma once
// The volumetric fog and the aerial perspective of the -fog trace kernels, as plain records
// over the settings words 108 to 128 of the frame environment (docs/SHADING.md, "Fog and
// aerial perspective").
//
// The fog is a grey extinction sigma = 1 / visibility (a ray keeps 37 % of its light over
// one visibility distance) with the fog colour as its single-scattering albedo. It is dense
// below the fog height; above it the density falls as exp(-dz / falloff), the falloff a
// length in metres (0: no fog above the height). A box with min < max on all three axes holds it;
// nothing scatters within the start distance of the camera. Along a ray the density is a
// run of at most six pieces, each constant or exponential, so the optical depth and the
// distance sampling are exact.
//
// The aerial perspective is the sky's haze between the eye and a distant surface: an
// extinction 1 / aerial visibility at height 0, falling as exp(-z / haze height), whose
// lost light is replaced by the sky's radiance along the ray times the inscatter factor.

#include <cmath>
#include <cstdint>

#include "kernels/shading/vec.h"

namespace path::fog {

using shading::V3;

namespace word {
inline constexpr std::uint32_t kEnabled = 108, kDistance = 109, kColour = 110, kAnisotropy = 113, kHeight = 114,
                               kFalloff = 115, kStart = 116, kLights = 117, kMultiple = 118, kBoxMin = 119,
                               kBoxMax = 122, kAerialEnabled = 125, kAerialVisibility = 126, kAerialHeight = 127,
                               kAerialInscatter = 128;
}

// One stretch [t0, t1] of a ray with density sigma (constant) or sigma * exp(-k (z(t) - h))
// with z(t) = z0 + dz t and k = 1 / falloff (exponential).
struct Piece {
    float t0 = 0, t1 = 0;
    bool exponential = false;
    float scale = 0;  // constant: the density; exponential: sigma * exp(-k (z0 - h))
    float rate = 0;   // exponential: k * dz, the density is scale * exp(-rate t)
    float depth() const {
        if (!(t1 > t0)) return 0.0f;
        if (!exponential) return t1 >= 1e29f ? (scale > 0 ? INFINITY : 0.0f) : scale * (t1 - t0);
        if (std::fabs(rate) < 1e-6f) return t1 >= 1e29f ? INFINITY : scale * std::exp(-rate * t0) * (t1 - t0);
        const float e1 = t1 >= 1e29f ? (rate > 0 ? 0.0f : INFINITY) : std::exp(-rate * t1);
        return scale * (std::exp(-rate * t0) - e1) / rate;
    }
    // The t in [t0, t1] at which the optical depth from t0 reaches tau (tau <= depth()).
    float at(float tau) const {
        if (!exponential) return t0 + tau / scale;
        if (std::fabs(rate) < 1e-6f) return t0 + tau / (scale * std::exp(-rate * t0));
        const float e = std::exp(-rate * t0) - tau * rate / scale;
        if (!(e > 0)) return t1;
        const float t = -std::log(e) / rate;
        return t < t0 ? t0 : t > t1 ? t1 : t;
    }
};

struct Medium {
    bool on = false;
    float sigma = 0;       // extinction below the fog height, 1/m
    V3 albedo{1, 1, 1};
    float g = 0;           // Henyey-Greenstein anisotropy
    float height = 100, falloff = 0;  // falloff: the reciprocal of the falloff length, 1/m
    float start = 0;
    V3 eye;
    bool box = false;
    V3 boxMin, boxMax;
    float lights = 1;      // scene lights' weight on the fog
    bool multiple = true;

    bool aerial = false;
    float aerialSigma = 0, aerialHeight = 6000, aerialInscatter = 1;

    // The density at p (1/m).
    float density(V3 p) const {
        if (!on) return 0.0f;
        if (box && (p.x < boxMin.x || p.y < boxMin.y || p.z < boxMin.z || p.x > boxMax.x || p.y > boxMax.y || p.z > boxMax.z))
            return 0.0f;
        if (start > 0) {
            const V3 e = p - eye;
            if (shading::dot(e, e) < start * start) return 0.0f;
        }
        if (p.z <= height) return sigma;
        return falloff > 0 ? sigma * std::exp(-falloff * (p.z - height)) : 0.0f;
    }

    // The pieces of the ray o + t d (d unit), 0 <= t <= tMax, where the fog may be, in order.
    int pieces(V3 o, V3 d, float tMax, Piece* out) const {
        if (!on || !(tMax > 0)) return 0;
        float a = 0, b = tMax;
        if (box) {
            const float lo[3] = {boxMin.x, boxMin.y, boxMin.z}, hi[3] = {boxMax.x, boxMax.y, boxMax.z};
            const float oo[3] = {o.x, o.y, o.z}, dd[3] = {d.x, d.y, d.z};
            for (int k = 0; k < 3; ++k) {
                if (std::fabs(dd[k]) < 1e-12f) {
                    if (oo[k] < lo[k] || oo[k] > hi[k]) return 0;
                    continue;
                }
                float t0 = (lo[k] - oo[k]) / dd[k], t1 = (hi[k] - oo[k]) / dd[k];
                if (t0 > t1) std::swap(t0, t1);
                a = shading::maxOf(a, t0);
                b = shading::minOf(b, t1);
            }
            if (!(b > a)) return 0;
        }
        // The stretches outside the start sphere.
        float spans[2][2] = {{a, b}, {0, 0}};
        int spanCount = 1;
        if (start > 0) {
            const V3 oc = o - eye;
            const float p = shading::dot(oc, d), c = shading::dot(oc, oc) - start * start, disc = p * p - c;
            if (disc > 0) {
                const float r = std::sqrt(disc), s0 = -p - r, s1 = -p + r;
                spanCount = 0;
                if (s0 > a) spans[spanCount][0] = a, spans[spanCount][1] = shading::minOf(b, s0), ++spanCount;
                if (s1 < b) spans[spanCount][0] = shading::maxOf(a, s1), spans[spanCount][1] = b, ++spanCount;
            }
        }
        // Each split where the ray crosses the fog height.
        const float tPlane = std::fabs(d.z) > 1e-12f ? (height - o.z) / d.z : -1.0f;
        int n = 0;
        for (int k = 0; k < spanCount; ++k) {
            const float s0 = spans[k][0], s1 = spans[k][1];
            if (!(s1 > s0)) continue;
            const float cuts[3] = {s0, tPlane > s0 && tPlane < s1 ? tPlane : s1, s1};
            for (int j = 0; j < 2; ++j) {
                const float t0 = cuts[j], t1 = cuts[j + 1];
                if (!(t1 > t0)) continue;
                const float mid = t0 >= 1e29f ? t0 : (t1 >= 1e29f ? t0 + 1.0f : 0.5f * (t0 + t1));
                const bool below = o.z + d.z * mid <= height;
                Piece pc;
                pc.t0 = t0;
                pc.t1 = t1;
                if (below) {
                    pc.scale = sigma;
                } else if (falloff > 0) {
                    pc.exponential = true;
                    pc.scale = sigma * std::exp(-falloff * (o.z - height));
                    pc.rate = falloff * d.z;
                } else {
                    continue;
                }
                out[n++] = pc;
            }
        }
        return n;
    }

    float opticalDepth(V3 o, V3 d, float tMax) const {
        Piece p[6];
        const int n = pieces(o, d, tMax, p);
        float tau = 0;
        for (int k = 0; k < n; ++k) tau += p[k].depth();
        return tau;
    }
    float transmittance(V3 o, V3 d, float tMax) const {
        if (!on) return 1.0f;
        // A stretch wholly inside a fog without box or start distance is one constant piece.
        if (!box && !(start > 0) && tMax > 0 && o.z <= height) {
            if (tMax < 1e29f && o.z + d.z * tMax <= height) return std::exp(-(sigma * tMax));
            // An endless ray that never climbs out of the fog: nothing gets through.
            if (tMax >= 1e29f && d.z <= 0) return sigma > 0 ? 0.0f : 1.0f;
        }
        return std::exp(-opticalDepth(o, d, tMax));
    }

    // The distance at which the ray first meets the fog, for u uniform in [0, 1), or -1
    // when it reaches tMax first (which happens with the transmittance's probability).
    float sampleDistance(V3 o, V3 d, float tMax, float u) const {
        Piece p[6];
        const int n = pieces(o, d, tMax, p);
        if (n == 0) return -1.0f;
        float tau = -std::log1p(-u);
        for (int k = 0; k < n; ++k) {
            const float depth = p[k].depth();
            if (tau < depth) return p[k].at(tau);
            tau -= depth;
        }
        return -1.0f;
    }

    // The aerial perspective over a segment of length t from o along d: what the far end's
    // light keeps, and the haze's extinction integral for the inscatter (1 - kept).
    float aerialKept(V3 o, V3 d, float t) const {
        if (!aerial || !(t > 0)) return 1.0f;
        const float k = d.z / aerialHeight;
        const float s = aerialSigma * std::exp(-o.z / aerialHeight);
        const float tau = std::fabs(k * t) < 1e-5f ? s * t : s * (1 - std::exp(-k * t)) / k;
        return std::exp(-tau);
    }
    // The direction whose sky radiance the haze along d takes: d, lifted to the horizon.
    static V3 hazeDirection(V3 d) {
        const float z = d.z < 0.02f ? 0.02f : d.z;
        return shading::normalize(V3{d.x, d.y, z});
    }

    static Medium fromWords(const float* w, V3 eyePosition) {
        Medium m;
        const auto finite = [](float v, float fallback) { return std::isfinite(v) ? v : fallback; };
        const float visibility = finite(w[word::kDistance], 0);
        m.on = w[word::kEnabled] >= 0.5f && visibility > 0;
        if (m.on) {
            m.sigma = 1 / visibility;
            for (int c = 0; c < 3; ++c) {
                const float a = finite(w[word::kColour + c], 1);
                (&m.albedo.x)[c] = a < 0 ? 0.0f : a > 1 ? 1.0f : a;
            }
            const float g = finite(w[word::kAnisotropy], 0);
            m.g = g < -0.95f ? -0.95f : g > 0.95f ? 0.95f : g;
            m.height = finite(w[word::kHeight], 100);
            const float k = finite(w[word::kFalloff], 0);
            m.falloff = k > 0 ? 1 / k : 0.0f;
            const float s = finite(w[word::kStart], 0);
            m.start = s > 0 ? s : 0.0f;
            m.eye = eyePosition;
            m.boxMin = V3{w[word::kBoxMin], w[word::kBoxMin + 1], w[word::kBoxMin + 2]};
            m.boxMax = V3{w[word::kBoxMax], w[word::kBoxMax + 1], w[word::kBoxMax + 2]};
            m.box = m.boxMin.x < m.boxMax.x && m.boxMin.y < m.boxMax.y && m.boxMin.z < m.boxMax.z;
            const float l = finite(w[word::kLights], 1);
            m.lights = l > 0 ? l : 0.0f;
            // The frame writes 2 x the interactive fog level (while the view moves) + 1 for
            // multiple scattering into this word; the level is the interactive kernels'.
            const float level = finite(w[word::kMultiple], 0);
            m.multiple = level - 2 * std::floor(0.5f * level) >= 0.5f;
        }
        const float aerialVisibility = finite(w[word::kAerialVisibility], 0);
        m.aerial = w[word::kAerialEnabled] >= 0.5f && aerialVisibility > 0;
        if (m.aerial) {
            m.aerialSigma = 1 / aerialVisibility;
            const float h = finite(w[word::kAerialHeight], 6000);
            m.aerialHeight = h < 1 ? 1.0f : h;
            const float s = finite(w[word::kAerialInscatter], 1);
            m.aerialInscatter = s > 0 ? s : 0.0f;
        }
        return m;
    }
};

}  // namespace path::fog
