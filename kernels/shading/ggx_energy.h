#pragma once
// The GGX energy table as the BSDFs read it: ggx-energy.bin (layout in
// kernels/scene/ggx_energy.h, generated at build time), bound at descriptor slot 15 and
// decoded by the kernels into an EnergyTable. Texel (column i, row j) holds
// x = E(mu, alpha), the directional albedo of a white GGX conductor at mu = (i + 0.5) / 64
// and alpha = (j + 0.5) / 64, and y = E_avg(alpha). A one-texel table (the built-in
// (0, 1, 0, 1) of scenes that need none) turns compensation off.

#include <cmath>
#include <cstdint>

#include "kernels/scene/ggx_energy.h"
#include "kernels/shading/vec.h"

namespace shading {

inline constexpr std::uint32_t kEnergySide = ggx_energy::kSide;

// A decoded table: side x side directional albedos and one average per row.
struct EnergyTable {
    std::uint32_t side = 0;                     // 0 or 1: no compensation
    float albedo[kEnergySide * kEnergySide];    // E(mu, alpha), row alpha, column mu
    float average[kEnergySide];                 // E_avg(alpha)

    bool usable() const { return side == kEnergySide; }

    // E at (mu, alpha), bilinear between texel centres, clamped at the edges.
    float directional(float mu, float alpha) const {
        const float fx = clamp01(mu) * kEnergySide - 0.5f, fy = clamp01(alpha) * kEnergySide - 0.5f;
        const float cx = fx < 0 ? 0.0f : fx > kEnergySide - 1 ? kEnergySide - 1.0f : fx;
        const float cy = fy < 0 ? 0.0f : fy > kEnergySide - 1 ? kEnergySide - 1.0f : fy;
        const std::uint32_t x0 = static_cast<std::uint32_t>(cx), y0 = static_cast<std::uint32_t>(cy);
        const std::uint32_t x1 = x0 + 1 < kEnergySide ? x0 + 1 : x0, y1 = y0 + 1 < kEnergySide ? y0 + 1 : y0;
        const float tx = cx - static_cast<float>(x0), ty = cy - static_cast<float>(y0);
        const float a = albedo[y0 * kEnergySide + x0] + (albedo[y0 * kEnergySide + x1] - albedo[y0 * kEnergySide + x0]) * tx;
        const float b = albedo[y1 * kEnergySide + x0] + (albedo[y1 * kEnergySide + x1] - albedo[y1 * kEnergySide + x0]) * tx;
        return a + (b - a) * ty;
    }
    float averageAt(float alpha) const {
        const float fy = clamp01(alpha) * kEnergySide - 0.5f;
        const float cy = fy < 0 ? 0.0f : fy > kEnergySide - 1 ? kEnergySide - 1.0f : fy;
        const std::uint32_t y0 = static_cast<std::uint32_t>(cy), y1 = y0 + 1 < kEnergySide ? y0 + 1 : y0;
        return average[y0] + (average[y1] - average[y0]) * (cy - static_cast<float>(y0));
    }
};

// Fills a table from four floats per texel, row by row.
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
