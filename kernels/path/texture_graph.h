#pragma once
// Texture-graph records: eight words in row words 8-15 of a row without emission flags,
// word 11 their flags. The kernels evaluate triplanar mapping (flags with bit 1, bits 0, 6
// and 7 clear): the albedo is projected along the world axes instead of read at the face's
// texture coordinates. docs/SHADING.md gives the rest. Header only.

#include <cmath>
#include <cstdint>

#include "kernels/path/material_tables.h"
#include "kernels/path/surface.h"
#include "kernels/shading/vec.h"

namespace path {

namespace texture_graph {
inline constexpr std::uint32_t kScale = 8;   // row word: world units to texture units
inline constexpr std::uint32_t kBlend = 9;   // 0: the dominant axis alone, 1: weights |n|
inline constexpr std::uint32_t kFlags = 11;
inline constexpr std::uint32_t kTriplanar = 0x2;
}  // namespace texture_graph

// Whether layer `row` (row `r`) has a triplanar record, which reads the surface's place.
inline bool triplanarRow(const MaterialRow& r, std::uint32_t row) {
    namespace g = texture_graph;
    if (row == 0 || r.u(trace_layout::row::kEmissionFlags) != 0) return false;
    const std::uint32_t flags = r.u(g::kFlags);
    return (flags & g::kTriplanar) && !(flags & 0xC1u);
}
// The triplanar albedo of a surface, or false when its row has no triplanar record (or no
// texture). Each axis's projection takes the weight max(0, |n_i| - (1 - blend) max |n|),
// normalised; `footprint` is the face's own level of detail.
inline bool triplanarAlbedo(const MaterialTables& t, const MaterialRow& r, const Surface& s, float footprint,
                            float rgba[4]) {
    namespace g = texture_graph;
    if (!triplanarRow(r, s.row)) return false;
    const float scale = r.w[g::kScale];
    if (!(scale > 0) || !std::isfinite(scale)) return false;
    const float blend = shading::clamp01(r.w[g::kBlend]);
    const V3 n = s.shadingNormal;
    const float a[3] = {std::fabs(n.x), std::fabs(n.y), std::fabs(n.z)};
    const float top = std::fmax(a[0], std::fmax(a[1], a[2]));
    float w[3], sum = 0;
    for (int k = 0; k < 3; ++k) sum += w[k] = std::fmax(0.0f, a[k] - (1 - blend) * top);
    if (!(sum > 0)) return false;
    const V3 p = s.position * scale;
    const float uvs[3][2] = {{p.y, p.z}, {p.x, p.z}, {p.x, p.y}};
    float out[4] = {0, 0, 0, 0};
    for (int k = 0; k < 3; ++k) {
        if (w[k] <= 0) continue;
        float texel[4];
        if (!t.albedo(s.row, uvs[k], footprint, texel)) return false;
        for (int c = 0; c < 4; ++c) out[c] += texel[c] * (w[k] / sum);
    }
    for (int c = 0; c < 4; ++c) rgba[c] = out[c];
    return true;
}

}  // namespace path
