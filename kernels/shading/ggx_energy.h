#pragma once
// The GGX energy table: what multiple-scattering energy compensation reads, and how it is
// made. The scene build writes it as ggx-energy.bin (64 x 64 texels of four half floats)
// and uploads it to descriptor slot 15; the kernels read it back into an EnergyTable.
//
// Texel (column i, row j), stored at index j * 64 + i:
//   x = E(mu, r): directional albedo of a white GGX conductor (Fresnel 1, height-correlated
//       Smith masking), mu = (i + 0.5) / 64 the cosine of the view angle, r = (j + 0.5) / 64
//       the perceptual roughness (GGX alpha = r * r);
//   y = E_avg(r) = 2 * integral over mu of E(mu, r) mu, the same in every texel of row j;
//   z = 0, w = 1.
// Both x and y lie in (0, 1]. A one-texel table (the built-in (0, 1, 0, 1) of scenes that
// need no table) turns compensation off.

#include <cmath>
#include <cstdint>
#include <vector>

#include "kernels/path/sample_streams.h"
#include "kernels/shading/ggx.h"
#include "kernels/shading/vec.h"

namespace shading {

inline constexpr std::uint32_t kEnergySide = 64;

// A decoded table: side x side directional albedos and one average per row.
struct EnergyTable {
    std::uint32_t side = 0;                     // 0 or 1: no compensation
    float albedo[kEnergySide * kEnergySide];    // E(mu, r), row r, column mu
    float average[kEnergySide];                 // E_avg(r)

    bool usable() const { return side == kEnergySide; }

    // E at (mu, r), bilinear between texel centres, clamped at the edges.
    float directional(float mu, float r) const {
        const float fx = clamp01(mu) * kEnergySide - 0.5f, fy = clamp01(r) * kEnergySide - 0.5f;
        const float cx = fx < 0 ? 0.0f : fx > kEnergySide - 1 ? kEnergySide - 1.0f : fx;
        const float cy = fy < 0 ? 0.0f : fy > kEnergySide - 1 ? kEnergySide - 1.0f : fy;
        const std::uint32_t x0 = static_cast<std::uint32_t>(cx), y0 = static_cast<std::uint32_t>(cy);
        const std::uint32_t x1 = x0 + 1 < kEnergySide ? x0 + 1 : x0, y1 = y0 + 1 < kEnergySide ? y0 + 1 : y0;
        const float tx = cx - static_cast<float>(x0), ty = cy - static_cast<float>(y0);
        const float a = albedo[y0 * kEnergySide + x0] + (albedo[y0 * kEnergySide + x1] - albedo[y0 * kEnergySide + x0]) * tx;
        const float b = albedo[y1 * kEnergySide + x0] + (albedo[y1 * kEnergySide + x1] - albedo[y1 * kEnergySide + x0]) * tx;
        return a + (b - a) * ty;
    }
    float averageAt(float r) const {
        const float fy = clamp01(r) * kEnergySide - 0.5f;
        const float cy = fy < 0 ? 0.0f : fy > kEnergySide - 1 ? kEnergySide - 1.0f : fy;
        const std::uint32_t y0 = static_cast<std::uint32_t>(cy), y1 = y0 + 1 < kEnergySide ? y0 + 1 : y0;
        return average[y0] + (average[y1] - average[y0]) * (cy - static_cast<float>(y0));
    }
};

// E(mu, alpha) by visible-normal sampling at n Sobol points: the mean of G2 / G1. The
// integrand jumps where reflected directions leave the hemisphere, which plain strata
// resolve slowly; 4096 Sobol points give about 1e-4.
inline double ggxDirectionalAlbedo(double mu, double alpha, std::uint32_t n) {
    const V3 o{static_cast<float>(std::sqrt(1 - mu * mu)), 0.0f, static_cast<float>(mu)};
    const float a = static_cast<float>(alpha);
    const float half = 0.5f / static_cast<float>(n);
    double sum = 0;
    for (std::uint32_t k = 0; k < n; ++k) {
        const float u1 = path::unitFloat(path::sobolFirst(k)) + half;
        const float u2 = path::unitFloat(path::sobolSecond(k)) + half;
        const V3 h = ggxSampleVisibleNormal(o, a, u1, u2);
        const V3 i = reflect(o, h);
        if (i.z <= 0) continue;
        sum += static_cast<double>(ggxG2(o, i, a) / ggxG1(o, a));
    }
    return sum / static_cast<double>(n);
}

// The 64 x 64 table as four floats per texel (x, y, z, w), row by row.
inline std::vector<float> makeGgxEnergyTexels(std::uint32_t points = 4096) {
    std::vector<float> texels(kEnergySide * kEnergySide * 4, 0.0f);
    for (std::uint32_t j = 0; j < kEnergySide; ++j) {
        const double r = (j + 0.5) / kEnergySide;
        const double alpha = r * r;
        double average = 0;
        for (std::uint32_t i = 0; i < kEnergySide; ++i) {
            const double mu = (i + 0.5) / kEnergySide;
            double e = ggxDirectionalAlbedo(mu, alpha, points);
            e = e < 0 ? 0 : e > 1 ? 1 : e;
            texels[(j * kEnergySide + i) * 4 + 0] = static_cast<float>(e);
            average += 2 * e * mu / kEnergySide;  // midpoint rule over mu
        }
        average = average < 1e-4 ? 1e-4 : average > 1 ? 1 : average;
        for (std::uint32_t i = 0; i < kEnergySide; ++i) {
            texels[(j * kEnergySide + i) * 4 + 1] = static_cast<float>(average);
            texels[(j * kEnergySide + i) * 4 + 3] = 1.0f;
        }
    }
    return texels;
}

// Fills a table from four floats per texel (as makeGgxEnergyTexels writes them).
inline void loadEnergyTable(EnergyTable& table, const float* texels, std::uint32_t side) {
    table.side = side;
    if (side != kEnergySide) return;
    for (std::uint32_t j = 0; j < kEnergySide; ++j) {
        table.average[j] = texels[(j * kEnergySide) * 4 + 1];
        for (std::uint32_t i = 0; i < kEnergySide; ++i)
            table.albedo[j * kEnergySide + i] = texels[(j * kEnergySide + i) * 4 + 0];
    }
}

}  // namespace shading
