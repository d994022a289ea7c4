#pragma once
// Texture-graph records: eight words in row words 8-15 of a row without emission flags,
// word 11 their flags. A layer group picks which of its rows a hit shows, the UVW
// randomiser moves the texture coordinates every map of the layer reads, instance tint and
// vertex colour change the base colour whatever map gives it, and triplanar mapping
// projects every map of the layer along the world axes. docs/SHADING.md gives each word's
// meaning. Header only.

#include <cmath>
#include <cstdint>

#include "kernels/path/material_tables.h"
#include "kernels/path/sample_streams.h"
#include "kernels/path/surface.h"
#include "kernels/shading/vec.h"

namespace path {

namespace texture_graph {
inline constexpr std::uint32_t kScale = 8;   // triplanar: world units to texture units
inline constexpr std::uint32_t kBlend = 9;   // triplanar: 0 the dominant axis alone, 1 weights |n|
inline constexpr std::uint32_t kFlags = 11;
inline constexpr std::uint32_t kVertexColour = 0x1;  // the flags exactly
inline constexpr std::uint32_t kTriplanar = 0x2;
inline constexpr std::uint32_t kInstanceTint = 0x40;
inline constexpr std::uint32_t kLayerGroup = 0x80;
inline constexpr std::uint32_t kGroupByFace = 0x100;
inline constexpr std::uint32_t kRandomiser = 0x800;
// Instance tint: the tint colour and the range its strength is drawn from.
inline constexpr std::uint32_t kTintColour = 8;  // 8-10
inline constexpr std::uint32_t kTintLow = 12, kTintHigh = 13;
// Layer group: how many rows, from this one on.
inline constexpr std::uint32_t kGroupSize = 12;
// UVW randomiser: the ranges of its variations and how much of them applies.
inline constexpr std::uint32_t kOffsetRange = 8;    // tile widths
inline constexpr std::uint32_t kRotationRange = 9;  // degrees
inline constexpr std::uint32_t kScaleLow = 10, kScaleHigh = 12;
inline constexpr std::uint32_t kAmount = 15;
inline constexpr std::uint32_t kOffsetU = 1u << 16, kOffsetV = 1u << 17, kRotate = 1u << 18, kScaleU = 1u << 19,
                               kScaleV = 1u << 20, kScaleUniform = 1u << 21, kFlipU = 1u << 22, kFlipV = 1u << 23,
                               kPerTile = 1u << 24;

enum class Kind { kNone, kVertexColour, kTriplanar, kTint, kRandomiser, kGroup };

// The kind of row r's record (row `row`; row 0 and rows with emission flags have none).
inline Kind kindOf(const MaterialRow& r, std::uint32_t row) {
    if (row == 0 || r.u(trace_layout::row::kEmissionFlags) != 0) return Kind::kNone;
    const std::uint32_t flags = r.u(kFlags);
    if (flags == 0) return Kind::kNone;
    if (flags & kInstanceTint) return Kind::kTint;
    if (flags & kLayerGroup) return Kind::kGroup;
    if (flags & kRandomiser) return Kind::kRandomiser;
    if (flags == kVertexColour) return Kind::kVertexColour;
    if ((flags & kTriplanar) && !(flags & kVertexColour) && flags < 64) return Kind::kTriplanar;
    return Kind::kNone;
}

// A number in [0, 1) that is the same for every hit on one instance (and `more`).
inline float variation(std::uint32_t instance, std::uint32_t more, std::uint32_t seed) {
    const std::uint32_t h = hashCombine(hashCombine(hashMix(instance + 0x51ED27u), more), seed);
    return static_cast<float>(h >> 8) * (1.0f / 16777216.0f);
}
}  // namespace texture_graph

// Whether layer `row` (row `r`) has a triplanar record, which reads the surface's place.
inline bool triplanarRow(const MaterialRow& r, std::uint32_t row) {
    return texture_graph::kindOf(r, row) == texture_graph::Kind::kTriplanar;
}

// A layer group: the row the hit shows, one of the group's rows by a hash of the instance
// (with kGroupByFace of the instance and the triangle). Other rows stay as they are.
inline std::uint32_t groupRow(const MaterialTables& t, const Surface& s) {
    namespace g = texture_graph;
    const MaterialRow& r = t.rowAt(s.row);
    if (g::kindOf(r, s.row) != g::Kind::kGroup) return s.row;
    const float n = std::floor(r.w[g::kGroupSize]);
    if (!(n >= 2 && n <= 4096)) return s.row;
    const std::uint32_t more = (r.u(g::kFlags) & g::kGroupByFace) ? s.triangle : 0u;
    std::uint32_t k = static_cast<std::uint32_t>(g::variation(s.instance, more, 0x6C6Bu) * n);
    const std::uint32_t count = static_cast<std::uint32_t>(n);
    if (k >= count) k = count - 1;
    return s.row + k;
}

// The UVW randomiser: moves s's texture coordinates (and its corners', so tangent frames
// and ray-cone footprints follow) by the instance's own offset, rotation, scale and flips.
inline void randomiseCoordinates(const MaterialTables& t, Surface& s) {
    namespace g = texture_graph;
    const MaterialRow& r = t.rowAt(s.row);
    if (g::kindOf(r, s.row) != g::Kind::kRandomiser) return;
    const std::uint32_t flags = r.u(g::kFlags);
    const float amount = shading::clamp01(r.w[g::kAmount]);
    const std::uint32_t seed = (flags >> 12) & 7u;
    // The key: the instance, and with kPerTile the texture tile the hit lies in.
    const float tileU = std::floor(s.uv[0]), tileV = std::floor(s.uv[1]);
    std::uint32_t more = 0;
    float cu = 0.5f, cv = 0.5f;
    if (flags & g::kPerTile) {
        if (!std::isfinite(tileU) || !std::isfinite(tileV)) return;
        more = hashCombine(static_cast<std::uint32_t>(static_cast<std::int32_t>(tileU)),
                           static_cast<std::uint32_t>(static_cast<std::int32_t>(tileV)));
        cu = tileU + 0.5f, cv = tileV + 0.5f;
    }
    auto draw = [&](std::uint32_t which) { return g::variation(s.instance, hashCombine(more, which), seed); };
    auto finite = [](float v, float otherwise) { return std::isfinite(v) ? v : otherwise; };
    const float offsetRange = finite(r.w[g::kOffsetRange], 0.0f) * amount;
    const float du = (flags & g::kOffsetU) ? (2 * draw(1) - 1) * offsetRange : 0.0f;
    const float dv = (flags & g::kOffsetV) ? (2 * draw(2) - 1) * offsetRange : 0.0f;
    const float angle = (flags & g::kRotate) ? (2 * draw(3) - 1) * finite(r.w[g::kRotationRange], 0.0f) * amount *
                                                   (3.14159265f / 180.0f)
                                             : 0.0f;
    float lo = finite(r.w[g::kScaleLow], 1.0f), hi = finite(r.w[g::kScaleHigh], 1.0f);
    if (!(lo > 0)) lo = 1.0f;
    if (!(hi > 0)) hi = 1.0f;
    auto scaleOf = [&](float h) { return 1.0f + amount * (lo + h * (hi - lo) - 1.0f); };
    float su = (flags & (g::kScaleU | g::kScaleUniform)) ? scaleOf(draw(4)) : 1.0f;
    float sv = (flags & g::kScaleUniform) ? su : (flags & g::kScaleV) ? scaleOf(draw(5)) : 1.0f;
    if ((flags & g::kFlipU) && draw(6) < 0.5f * amount) su = -su;
    if ((flags & g::kFlipV) && draw(7) < 0.5f * amount) sv = -sv;
    const float c = std::cos(angle), sn = std::sin(angle);
    // About the tile's centre: scale, rotate, then offset.
    auto move = [&](float uv[2]) {
        const float x = (uv[0] - cu) * su, y = (uv[1] - cv) * sv;
        uv[0] = cu + c * x - sn * y + du;
        uv[1] = cv + sn * x + c * y + dv;
    };
    move(s.uv);
    for (auto& corner : s.cornerUv) move(corner);
    s.uvArea *= std::fabs(su * sv);
}

// The weights and texture coordinates of a triplanar surface's three projections (false
// for other rows): each axis's projection takes the weight max(0, |n_i| - (1 - blend)
// max |n|), normalised (at blend 0 the dominant axis alone); the projection along x reads
// (y, z) x scale, along y (x, z), along z (x, y).
struct Triplanar {
    float weight[3] = {0, 0, 0};
    float uv[3][2] = {};
};
inline bool triplanarOf(const MaterialRow& r, const Surface& s, Triplanar& out) {
    namespace g = texture_graph;
    if (!triplanarRow(r, s.row)) return false;
    const float scale = r.w[g::kScale];
    if (!(scale > 0) || !std::isfinite(scale)) return false;
    const float blend = shading::clamp01(r.w[g::kBlend]);
    const V3 n = s.shadingNormal;
    const float a[3] = {std::fabs(n.x), std::fabs(n.y), std::fabs(n.z)};
    const float top = shading::maxOf(a[0], shading::maxOf(a[1], a[2]));
    float sum = 0;
    for (int k = 0; k < 3; ++k) sum += out.weight[k] = shading::maxOf(0.0f, a[k] - (1 - blend) * top);
    if (!(sum > 0) && top > 0) {
        // A blend of 0 leaves every weight at 0: the dominant axis is then projected alone.
        const int k = a[0] == top ? 0 : a[1] == top ? 1 : 2;
        out.weight[k] = sum = 1;
    }
    if (!(sum > 0)) return false;
    for (float& w : out.weight) w /= sum;
    const V3 p = s.position * scale;
    const float uvs[3][2] = {{p.y, p.z}, {p.x, p.z}, {p.x, p.y}};
    for (int k = 0; k < 3; ++k) out.uv[k][0] = uvs[k][0], out.uv[k][1] = uvs[k][1];
    return true;
}

// Surface s as projection k of a triplanar record of `scale` sees it: the projection's
// coordinates at the hit and at the corners (the corners' only through their differences,
// which give the tangent frame), and the texture area they span.
inline Surface projected(const Surface& s, const Triplanar& tp, int k, float scale) {
    Surface q = s;
    auto flat = [k](V3 v, float out[2]) {
        if (k == 0) out[0] = v.y, out[1] = v.z;
        else if (k == 1) out[0] = v.x, out[1] = v.z;
        else out[0] = v.x, out[1] = v.y;
    };
    q.uv[0] = tp.uv[k][0], q.uv[1] = tp.uv[k][1];
    float e1[2], e2[2];
    flat(s.edge1 * scale, e1);
    flat(s.edge2 * scale, e2);
    q.cornerUv[0][0] = q.uv[0], q.cornerUv[0][1] = q.uv[1];
    q.cornerUv[1][0] = q.uv[0] + e1[0], q.cornerUv[1][1] = q.uv[1] + e1[1];
    q.cornerUv[2][0] = q.uv[0] + e2[0], q.cornerUv[2][1] = q.uv[1] + e2[1];
    q.uvArea = 0.5f * std::fabs(e1[0] * e2[1] - e1[1] * e2[0]);
    return q;
}

// The triplanar albedo of a surface, or false when its row has no triplanar record (or no
// texture); `footprint` is the face's own level of detail.
inline bool triplanarAlbedo(const MaterialTables& t, const MaterialRow& r, const Surface& s, float footprint,
                            float rgba[4], bool record = false) {
    Triplanar tp;
    if (!triplanarOf(r, s, tp)) return false;
    float out[4] = {0, 0, 0, 0};
    for (int k = 0; k < 3; ++k) {
        if (tp.weight[k] <= 0) continue;
        float texel[4];
        const bool read = record ? t.recordBaseColour(s.row, tp.uv[k], footprint, texel)
                                 : t.albedo(s.row, tp.uv[k], footprint, texel);
        if (!read) return false;
        for (int c = 0; c < 4; ++c) out[c] += texel[c] * tp.weight[k];
    }
    for (int c = 0; c < 4; ++c) rgba[c] = out[c];
    return true;
}

// Instance tint and vertex colour on the base colour `albedo` (linear) of surface s.
inline V3 graphBaseColour(const MaterialRow& r, const Surface& s, V3 albedo) {
    namespace g = texture_graph;
    const g::Kind kind = g::kindOf(r, s.row);
    if (kind == g::Kind::kVertexColour) return shading::rgba8SrgbToLinear(s.faceColour());
    if (kind != g::Kind::kTint) return albedo;
    const float lo = shading::clamp01(r.w[g::kTintLow]), hi = shading::clamp01(r.w[g::kTintHigh]);
    const float strength = lo + g::variation(s.instance, 0x7469u, (r.u(g::kFlags) >> 8) & 7u) * (hi - lo);
    const V3 tint = r.v3(g::kTintColour);
    const V3 clamped{shading::clamp01(tint.x), shading::clamp01(tint.y), shading::clamp01(tint.z)};
    return albedo * shading::lerp(shading::splat(1.0f), clamped, strength);
}

// Whether the base colour of row r depends on the hit beyond its row (the instance, the face).
inline bool graphReadsHit(const MaterialRow& r, std::uint32_t row) {
    const texture_graph::Kind k = texture_graph::kindOf(r, row);
    return k != texture_graph::Kind::kNone && k != texture_graph::Kind::kGroup;
}

// Reads the maps of surface s through `read`, which tilts the shading normal of the surface
// it is given and returns a mapped roughness (or -1): once, or for a triplanar row once in
// each projection, the normals and roughnesses blended by the projections' weights (a
// blended normal that would face away from the front side keeps the one s had).
// (The projections out of line: most layers have none, and the hit's shading keeps its size.)
template <class Read>
[[gnu::noinline]] float readMapsInProjections(const MaterialRow& r, Surface& s, const Triplanar& tp, Read& read) {
    const float scale = r.w[texture_graph::kScale];
    V3 n{};
    float roughness = 0, weight = 0;
    for (int k = 0; k < 3; ++k) {
        if (tp.weight[k] <= 0) continue;
        Surface q = projected(s, tp, k, scale);
        const float g = read(q);
        n += q.shadingNormal * tp.weight[k];
        if (g >= 0) roughness += g * tp.weight[k], weight += tp.weight[k];
    }
    const V3 blended = shading::normalize(n);
    if (shading::dot(blended, blended) > 0.5f && shading::dot(blended, s.frontNormal) > 1e-3f) s.shadingNormal = blended;
    return weight > 0 ? roughness / weight : -1.0f;
}
template <class Read>
inline float readMapsProjected(const MaterialRow& r, Surface& s, Read&& read) {
    Triplanar tp;
    if (!triplanarOf(r, s, tp)) return read(s);
    return readMapsInProjections(r, s, tp, read);
}

}  // namespace path
