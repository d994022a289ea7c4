#pragma once
// The cloud model's march (kernels/sky/cloud_model.h) over eight texels at once, for the GPU
// cloud bake: the cumulus slab's density and its march toward each view direction, and the
// sunlight the slab lets through over eight ground points. Each texel's own set-up (its
// shells, step count, jitter, phases and the cirrus sheet) stays in double precision as the
// model has it; the steps run in float lanes, each lane stepping while its own march goes
// on, so a lane gives its texel's value of the model within float rounding. Header only.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "kernels/sky/cloud_lanes.h"
#include "kernels/sky/cloud_model.h"

namespace cloud_lanes {

// The slab's constants in the forms the lanes take, made once per bake.
struct SlabLanes {
    static constexpr int kFbmOctaves = 8;
    static constexpr int kErosionOctaves = 3;
    // Above the model's 2D noise's largest size (its gradients are unit vectors: 1 / sqrt 2 at
    // most, scaled by sqrt 2), with room for float rounding.
    static constexpr float kNoiseBound = 1.01f;

    const cloud_model::Slab& slab;
    Gradients2 gradients;
    OctavePlane fbm[kFbmOctaves];
    OctavePlane erosion[kErosionOctaves];
    OctavePlane warp[2];
    float slabHeight, warpScale, warpReach, erosionZ, coverage, coverageScale, fbmFloor, shoulder, softness, topFade, erosionDepth;

    explicit SlabLanes(const cloud_model::Slab& s)
        : slab(s), gradients(cloud_model::detail::gradients2().x, cloud_model::detail::gradients2().y) {
        const double fs = s.featureSize;
        const double r = 0.6435;
        makeOctaves(1.0 / fs, -s.windX / fs, -s.windY / fs, std::cos(r), std::sin(r), 2.03, 17.1, -9.7, kFbmOctaves, fbm);
        const double e = 3.2 / fs;
        makeOctaves(e, -s.windX * e + 31.4, -s.windY * e - 12.9, 0.8, 0.6, 2.01, 5.3, -3.1, kErosionOctaves, erosion);
        const double w = 1.3 / fs;
        makeOctaves(w, -s.windX * w + 7.1, -s.windY * w - 3.3, 1, 0, 1, 0, 0, 1, &warp[0]);
        makeOctaves(w, -s.windX * w - 11.7, -s.windY * w + 5.9, 1, 0, 1, 0, 0, 1, &warp[1]);
        slabHeight = static_cast<float>(s.top - s.base);
        warpScale = static_cast<float>((s.top - s.base) * w);
        warpReach = static_cast<float>(fs * 0.22);
        erosionZ = static_cast<float>((s.top - s.base) * e);
        const double c = std::clamp(s.coverageFraction, 0.0, 1.0);
        coverage = static_cast<float>(c);
        coverageScale = static_cast<float>(1.0 / std::max(c, 0.08));
        fbmFloor = static_cast<float>(0.5 + (0.5 - c) / 2.4 - 1e-4);
        softness = static_cast<float>(s.softnessFraction);
        shoulder = static_cast<float>(1.0 / (s.softnessFraction * 0.15 + 0.05));
        topFade = static_cast<float>(1.0 / s.topFade);
        erosionDepth = static_cast<float>(0.8 - 0.4 * s.softnessFraction);
    }

    // The model's fbm of up to eight octaves at (x, y), `octaves` per lane (1..8). It stops
    // early, returning false, once no lane of `live` can end above `floor` whatever the
    // octaves still to come add (each adds at most its weight: the noise stays within 1).
    CLOUD_LANES_INLINE bool fbm2(F x, F y, F octaves, int count, I live, float floor, F& out) const {
        F total = splat(0.0f);
        float amplitude = 1.0f;
        for (int i = 0; i < count; ++i, amplitude *= 0.5f) total += clampv(octaves - static_cast<float>(i), 0.0f, 1.0f) * amplitude;
        const F half = 0.5f / vmax(total, splat(1e-9f));
        F sum = splat(0.0f), rest = total;
        amplitude = 1.0f;
        for (int i = 0; i < count; ++i) {
            const F weight = clampv(octaves - static_cast<float>(i), 0.0f, 1.0f) * amplitude;
            const std::uint32_t key = (slab.seed + 101u * static_cast<std::uint32_t>(i)) * 0xCB1AB31Fu + 0x9E3779B9u;
            sum += gradientNoise2(gradients, planePoint(fbm[i], x, y), key) * weight;
            rest -= weight;
            amplitude *= 0.5f;
            if (i + 1 < count && !any(live & ((sum + rest * kNoiseBound) * half + 0.5f > floor))) return false;
        }
        out = clampv(sum * half + 0.5f, 0.0f, 1.0f);
        return true;
    }

    // The model's density (0..1) at horizontal positions, height fractions, octaves and
    // detail octaves; lanes outside `live` may hold anything.
    F density(F x, F y, F h, F octaves, F detail, I live) const {
        live &= (h >= 0.0f) & (h <= 1.0f);
        if (!any(live)) return splat(0.0f);
        const I detailed = live & (detail > 0.0f);
        if (any(detailed)) {
            // Domain warp.
            const F z = h * warpScale;
            const F reach = h * warpReach;
            const F dx = gradientNoise3(planePoint(warp[0], x, y), z, slab.seed ^ 0x68E31DA4u) * reach;
            const F dy = gradientNoise3(planePoint(warp[1], x, y), z + 17.3f, slab.seed ^ 0xB5297A4Du) * reach;
            x = select(detailed, x + dx, x);
            y = select(detailed, y + dy, y);
        }
        float most = 1.0f;
        for (int k = 0; k < kLanes; ++k)
            if (live[k]) most = std::max(most, octaves[k]);
        if (!(coverage > 0.0f)) return splat(0.0f);
        // Clouds only where n = (fbm - 0.5) 2.4 + 0.5 > 1 - coverage.
        F fbm;
        if (!fbm2(x, y, octaves, std::min(static_cast<int>(std::ceil(most)), kFbmOctaves), live, fbmFloor, fbm)) return splat(0.0f);
        const F n = (fbm - 0.5f) * 2.4f + 0.5f;
        const F g = clampv((clampv(n, 0.0f, 1.0f) - (1.0f - coverage)) * coverageScale, 0.0f, 1.0f);
        live &= g > 0.0f;
        if (!any(live)) return splat(0.0f);
        const F a = clampv(h * shoulder, 0.0f, 1.0f);
        const F b = clampv((powv(g, 0.65f) - h) * topFade, 0.0f, 1.0f);
        const F d = smooth(a) * smooth(b) * vmin(g * 3.0f, splat(1.0f));
        live &= d > 0.0f;
        const I eroded = live & (detail > 0.0f);
        if (!any(eroded)) return select(live, d, splat(0.0f));
        // Erosion by 3D noise of up to three octaves.
        float deepest = 1.0f;
        for (int k = 0; k < kLanes; ++k)
            if (eroded[k]) deepest = std::max(deepest, detail[k]);
        const int count = std::min(static_cast<int>(std::ceil(deepest)), kErosionOctaves);
        F Z = h * erosionZ;
        F sum = splat(0.0f), total = splat(0.0f);
        float amplitude = 1.0f;
        for (int i = 0; i < count; ++i) {
            const F weight = clampv(detail - static_cast<float>(i), 0.0f, 1.0f) * amplitude;
            sum += gradientNoise3(planePoint(erosion[i], x, y), Z, (slab.seed ^ 0x5BD1E995u) + 131u * static_cast<std::uint32_t>(i)) * weight;
            total += weight;
            Z = Z * 2.01f + 7.7f;
            amplitude *= 0.5f;
        }
        const F N = clampv(sum * 0.5f / vmax(total, splat(1e-9f)) + 0.5f, 0.0f, 1.0f);
        const F M = erosionDepth * (1.0f - 0.5f * d) * (0.4f * h + 0.6f);
        const F e = clampv((d - (1.0f - N) * M) / vmax(1.0f - 0.6f * M, splat(0.001f)), 0.0f, 1.0f);
        return select(live, select(eroded, e, d), splat(0.0f));
    }
};

// Altitude of the point at distance s along a unit direction whose vertical part gives
// twoRz = 2 R d_z, from A = s^2 + 2 R d_z s = |p + R z|^2 - R^2 without the cancellation of
// |p + R z| - R.
CLOUD_LANES_INLINE F altitudeOfSquare(F A) {
    constexpr float R = static_cast<float>(cloud_model::kEarthRadius);
    return A / (sqrtv(A + R * R) + R);
}

// The model's composite (cloud_model::Slab::composite) of `count` (1..8) view directions,
// each with its own march, over their clear-sky RGB.
inline void compositeLanes(const SlabLanes& lanes, const cloud_model::Light& L, const cloud_model::Vec3* d,
                           const cloud_model::March* m, float (*rgb)[3], int count) {
    using cloud_model::kEarthRadius;
    using cloud_model::kPi;
    namespace model = cloud_model::detail;
    const cloud_model::Slab& slab = lanes.slab;
    constexpr double kDepthScale[3] = {1.0, 0.4, 0.4 * 0.4};
    constexpr double kOrderWeight[3] = {1.0, 0.45, 0.45 * 0.45};

    // Each texel's own set-up, in double: the cirrus sheet, the slab's shells and steps.
    double cirrusT[kLanes], cirrusLight[kLanes][3], haze[kLanes];
    F dx{}, dy{}, dz{}, twoRz{}, t0{}, delta{}, jitter{}, stepAngle{}, grazing{}, detail{}, phase[3] = {};
    I steps{}, marching{};
    int longest = 0;
    bool any = false;
    for (int k = 0; k < kLanes; ++k) {
        const int j = k < count ? k : 0;  // spare lanes repeat the first
        const cloud_model::Vec3& v = d[j];
        dx[k] = static_cast<float>(v[0]);
        dy[k] = static_cast<float>(v[1]);
        dz[k] = static_cast<float>(v[2]);
        twoRz[k] = static_cast<float>(2.0 * kEarthRadius * v[2]);
        stepAngle[k] = static_cast<float>(m[j].stepAngle);
        jitter[k] = static_cast<float>(m[j].jitter);
        detail[k] = m[j].detail ? 1.0f : 0.0f;
        grazing[k] = static_cast<float>(v[2] * kEarthRadius / (slab.base + kEarthRadius));
        cirrusT[k] = 1.0;
        cirrusLight[k][0] = cirrusLight[k][1] = cirrusLight[k][2] = 0.0;
        haze[k] = 0.0;
        if (k >= count || v[2] <= 0.0) continue;
        const double mu = v[0] * L.sunDir[0] + v[1] * L.sunDir[1] + v[2] * L.sunDir[2];
        constexpr double kHalf[3] = {1.0, 0.5, 0.25};
        for (int o = 0; o < 3; ++o)
            phase[o][k] = static_cast<float>(0.8 * model::henyeyGreenstein(0.75 * kHalf[o], mu) +
                                              0.2 * model::henyeyGreenstein(-0.25 * kHalf[o], mu));
        {
            const double t = slab.shellDistance({v[0], v[1], std::max(v[2], 0.0)}, cloud_model::kCirrusAltitude);
            const double footprint = t * m[j].stepAngle / std::max(0.03, v[2]);
            const double o = std::clamp(std::log2(1.5 * slab.featureSize / std::max(1.0, footprint)) - 0.5, 1.0, 6.0);
            const double tau = slab.cirrusDepth(v, o);
            if (tau > 0.0) {
                cirrusT[k] = std::exp(-tau);
                const double ph = 0.7 * model::henyeyGreenstein(0.75, mu) + 0.3 * model::henyeyGreenstein(0.1, mu);
                for (int c = 0; c < 3; ++c) cirrusLight[k][c] = (ph * L.sun[c] + 0.9 * L.ambient[c]) * (1.0 - cirrusT[k]);
            }
        }
        if (!(slab.coverageFraction > 0.0 && slab.extinction > 0.0)) continue;
        const double a = slab.shellDistance(v, slab.base), b = slab.shellDistance(v, slab.top);
        haze[k] = std::exp(-(a + b) * 0.5 / (300000.0 / std::clamp(L.turbidity, 1.7, 10.0)));
        if (!(haze[k] > 0.002)) continue;
        const double q = m[j].quality;
        const int n = std::min(std::clamp(static_cast<int>(std::ceil((b - a) * q / std::max(30.0, 0.08 * slab.featureSize))),
                                          static_cast<int>(std::floor(16.0 * q)), static_cast<int>(std::floor(64.0 * q))),
                               m[j].maxSteps);
        t0[k] = static_cast<float>(a);
        delta[k] = static_cast<float>((b - a) / n);
        steps[k] = n;
        marching[k] = -1;
        longest = std::max(longest, n);
        any = true;
    }

    // The steps, in lanes.
    F X = splat(1.0f), I0 = splat(0.0f), I1 = splat(0.0f), I2 = splat(0.0f);
    if (any) {
        const F sx = splat(static_cast<float>(L.sunDir[0])), sy = splat(static_cast<float>(L.sunDir[1]));
        const float sz = static_cast<float>(L.sunDir[2]);
        const float ext = static_cast<float>(slab.extinction), base = static_cast<float>(slab.base);
        const float thickness = lanes.slabHeight, invThickness = 1.0f / lanes.slabHeight;
        const float fs = static_cast<float>(slab.featureSize);
        const float reachUp = thickness / std::max(0.05f, sz);
        const float sunUp = std::max(0.0f, sz) / static_cast<float>(kPi);
        const float sunSlant = std::max(0.05f, sz) * 0.1125f;
        const float invTwoR = static_cast<float>(0.5 / kEarthRadius), radialSun = static_cast<float>(kEarthRadius) * sz;
        float amb[3], sun[3], gnd[3];
        for (int c = 0; c < 3; ++c) {
            amb[c] = static_cast<float>(L.ambient[c]);
            sun[c] = static_cast<float>(L.sun[c]);
            gnd[c] = static_cast<float>(L.ground[c]);
        }
        for (int i = 0; i < longest; ++i) {
            const I active = marching & (steps > i) & (X > 0.003f);
            if (!cloud_lanes::any(active)) break;
            const F s = (jitter + static_cast<float>(i)) * delta + t0;
            const F px = s * dx, py = s * dy, pz = s * dz;
            const F A = s * (s + twoRz);
            const F h = (altitudeOfSquare(A) - base) * invThickness;
            const F f = vmax(delta * 0.6f, s * stepAngle / vmax(splat(0.02f), grazing + s * invTwoR));
            const F o = clampv(log2v(fs / vmax(f, splat(1.0f))) - 0.5f, 1.0f, 8.0f);
            const F e = select(detail > 0.0f, clampv(o - 3.0f, 0.0f, 3.0f), splat(0.0f));
            const F rho = lanes.density(px, py, h, o, e, active);
            const I lit = active & (rho > 0.0f);
            if (!cloud_lanes::any(lit)) continue;
            const F sigma = rho * ext;
            // Light march toward the sun.
            const F a = vmin(vmax(1.0f - h, splat(0.0f)) * reachUp + 150.0f, splat(3000.0f));
            const F towardSun = (px * sx + py * sy + pz * sz + radialSun) * 2.0f;  // 2 (p + R z) . sun
            const F oq = vmin(o, splat(4.0f));
            F depth = splat(0.0f);
            float previous = 0.0f;
            for (float fraction : {0.06f, 0.16f, 0.34f, 0.7f}) {
                const F t = a * fraction;
                const F Aq = A + t * (towardSun + t);
                const F hq = (altitudeOfSquare(Aq) - base) * invThickness;
                const F rq = lanes.density(px + t * sx, py + t * sy, hq, oq, splat(0.0f), lit);
                depth += rq * ext * (fraction - previous) * a;
                previous = fraction;
            }
            // Scattering of this step.
            F ms = splat(0.0f);
            for (int k = 0; k < 3; ++k)
                ms += expv(depth * static_cast<float>(-kDepthScale[k])) * static_cast<float>(kOrderWeight[k]) * phase[k];
            const F hb = clampv(h, 0.0f, 1.0f);
            const F groundW = (1.0f - hb) * 0.6f;
            const F ambientW = hb * 0.7f + 0.3f;
            const F stepT = expv(-sigma * delta);
            const F powder = 1.0f - 0.4f * expv(sigma * -150.0f);
            const F sunW = powder * ms + sunUp / (depth * sunSlant + 1.0f) * 0.45f;
            const F gain = select(lit, X * (1.0f - stepT), splat(0.0f));
            I0 += (ambientW * amb[0] + sunW * sun[0] + groundW * gnd[0]) * gain;
            I1 += (ambientW * amb[1] + sunW * sun[1] + groundW * gnd[1]) * gain;
            I2 += (ambientW * amb[2] + sunW * sun[2] + groundW * gnd[2]) * gain;
            X = select(lit, X * stepT, X);
        }
    }

    for (int k = 0; k < count; ++k) {
        if (d[k][2] <= 0.0) continue;
        const double I[3] = {I0[k], I1[k], I2[k]};
        const double through = 1.0 - (1.0 - static_cast<double>(X[k])) * haze[k];
        for (int c = 0; c < 3; ++c)
            rgb[k][c] = static_cast<float>(std::max((rgb[k][c] * cirrusT[k] + cirrusLight[k][c]) * through + I[c] * haze[k], 0.0));
    }
}

// The model's sunTransmittance (cloud_model::Slab::sunTransmittance) toward d from `count`
// (1..8) ground points (x[k], y[k]): the shells are over each point, so the steps' heights
// are the same for all of them and only the noise is taken in lanes.
inline void sunTransmittanceLanes(const SlabLanes& lanes, const cloud_model::Vec3& d, double turbidity, const double* x,
                                  const double* y, int count, double* out) {
    const cloud_model::Slab& slab = lanes.slab;
    if (d[2] <= 0.0) {
        for (int k = 0; k < count; ++k) out[k] = 1.0;
        return;
    }
    const double cirrusT = std::exp(-slab.cirrusDepth(d, 5.0));
    if (slab.coverageFraction <= 0.0 || slab.extinction <= 0.0) {
        for (int k = 0; k < count; ++k) out[k] = cirrusT;
        return;
    }
    const double t0 = slab.shellDistance(d, slab.base), t1 = slab.shellDistance(d, slab.top);
    const double step = (t1 - t0) / 32.0;
    const I all = splat(0.0f) == 0.0f;
    F depth = splat(0.0f);
    for (int i = 0; i < 32; ++i) {
        const double s = (i + 0.5) * step + t0;
        const cloud_model::Vec3 p = {s * d[0], s * d[1], s * d[2]};
        const double h = (slab.altitudeOf(p) - slab.base) / (slab.top - slab.base);
        if (h < 0.0 || h > 1.0) continue;
        F px, py;
        for (int k = 0; k < kLanes; ++k) {
            const int j = k < count ? k : 0;
            px[k] = static_cast<float>(p[0] + x[j]);
            py[k] = static_cast<float>(p[1] + y[j]);
        }
        depth += lanes.density(px, py, splat(static_cast<float>(h)), splat(6.0f), splat(2.0f), all);
    }
    const double haze = std::exp(-(t0 + t1) * 0.5 / (300000.0 / std::clamp(turbidity, 1.7, 10.0)));
    for (int k = 0; k < count; ++k) out[k] = cirrusT * (1.0 - haze * (1.0 - std::exp(-static_cast<double>(depth[k]) * slab.extinction * step)));
}

}  // namespace cloud_lanes
