#pragma once
// Detail maps: a BSDF record with flag 0x100000 tiles a detail colour map and a detail normal
// map over its face at a multiple of the face's texture coordinates. The colour map multiplies
// the base colour (mid-grey leaves it, the result stays within 0..1); the normal map tilts the
// shading normal in the face's tangent frame as the record normal maps do. The words and their
// meaning are in docs/SHADING.md. Header only.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "kernels/path/material_tables.h"
#include "kernels/path/surface.h"
#include "kernels/path/surface_maps.h"
#include "kernels/path/trace_layout.h"
#include "kernels/shading/vec.h"

namespace path {

namespace detail_map {
inline constexpr std::uint32_t kFlag = 0x100000;  // record word 0: the record tiles detail maps
inline constexpr std::uint32_t kColourSlice = 34;     // 1-based reflection-map slice, 0 none
inline constexpr std::uint32_t kNormalSlice = 35;     // 1-based reflection-map slice, 0 none
inline constexpr std::uint32_t kTiling = 36;          // texture-coordinate multiplier
inline constexpr std::uint32_t kColourStrength = 37;  // 0..1
inline constexpr std::uint32_t kNormalStrength = 38;  // 0..10
}  // namespace detail_map

// The detail words of row `rowIndex`'s record, when it has one with the detail flag.
struct DetailWords {
    float colourSlice = 0, normalSlice = 0, tiling = 1, colourStrength = 0, normalStrength = 0;
};
inline bool readDetailWords(const MaterialTables& t, std::uint32_t rowIndex, DetailWords& d) {
    namespace dm = detail_map;
    if (rowIndex == 0 || !t.rows || !t.rows->data) return false;
    auto word = [&](std::uint64_t index, std::uint32_t& v) {
        v = 0;
        if ((index + 1) * 4 > t.rows->size) return false;
        std::memcpy(&v, t.rows->data + index * 4, 4);
        return true;
    };
    std::uint32_t w24 = 0, flags = 0;
    if (!word(std::uint64_t(rowIndex) * trace_layout::kRowWords + trace_layout::row::kReflectionFlags, w24)) return false;
    const std::uint64_t first = std::uint64_t(w24 >> 10) * 4;  // in words
    if (first == 0 || !word(first, flags) || !(flags & dm::kFlag)) return false;
    // Words past the table read as 0 (no map), so a short record's detail is read past.
    float v[5];
    for (std::uint32_t k = 0; k < 5; ++k) {
        std::uint32_t bits = 0;
        word(first + dm::kColourSlice + k, bits);
        v[k] = shading::floatOf(bits);
    }
    d.colourSlice = v[0];
    d.normalSlice = v[1];
    d.tiling = v[2] > 0 && v[2] <= 1.0e4f ? v[2] : 1.0f;
    d.colourStrength = shading::clamp01(v[3]);
    d.normalStrength = v[4] > 0 ? (v[4] < 10 ? v[4] : 10.0f) : 0.0f;
    return true;
}

// The detail map `slice` at the tiled coordinates of uv; false for no slice or one not loaded.
inline bool detailTexel(const MaterialTables& t, float slice, float tiling, const float uv[2], float footprint,
                        float rgba[4]) {
    if (!(slice >= 1 && slice <= 65536.0f)) return false;
    const float tiled[2] = {uv[0] * tiling, uv[1] * tiling};
    return t.reflectionMap(static_cast<std::uint32_t>(slice), tiled, footprint + std::log2(tiling), rgba);
}

// The base colour under the detail colour map: each channel times 1 + strength (2c - 1), c the
// map's value, kept within 0..1.
inline V3 detailBaseColour(const MaterialTables& t, const DetailWords& d, const float uv[2], float footprint, V3 albedo) {
    using shading::clamp01;
    float c[4];
    if (!(d.colourStrength > 0) || !detailTexel(t, d.colourSlice, d.tiling, uv, footprint, c)) return albedo;
    const float s = d.colourStrength;
    const V3 f{1 + s * (2 * clamp01(c[0]) - 1), 1 + s * (2 * clamp01(c[1]) - 1), 1 + s * (2 * clamp01(c[2]) - 1)};
    return V3{clamp01(albedo.x * f.x), clamp01(albedo.y * f.y), clamp01(albedo.z * f.z)};
}

// Tilts s.shadingNormal by the detail normal map of its row's record: red and green are x and y
// (each 2c - 1) in the tangent frame, z follows from them, and the tilt is scaled by the
// record's normal strength and `strength` (settings word 12 "Bump strength").
inline void applyDetailNormal(const MaterialTables& t, Surface& s, float strength, float footprint) {
    DetailWords d;
    if (!readDetailWords(t, s.row, d)) return;
    const float k = strength * d.normalStrength;
    float c[4];
    if (!(k > 0) || !std::isfinite(k) || !detailTexel(t, d.normalSlice, d.tiling, s.uv, footprint, c)) return;
    V3 dpdu, dpdv, tu, bv;
    if (!tangentFrame(s, dpdu, dpdv, tu, bv)) return;
    const float x = 2 * shading::clamp01(c[0]) - 1, y = 2 * shading::clamp01(c[1]) - 1;
    const float z = std::sqrt(shading::maxOf(0.0f, 1 - x * x - y * y));
    keepMappedNormal(s, tu * (x * k) + bv * (y * k) + s.shadingNormal * z);
}

}  // namespace path
