#pragma once
// Reflection-bitmap records (12 words behind the material rows, docs/SHADING.md gives each
// word's meaning): the bitmap, the map channel it is read in (the face's texture
// coordinates or its mesh's second set), whether it tiles, and its placement, an affine
// transform of the coordinates. Header only.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "kernels/path/material_tables.h"
#include "kernels/path/surface.h"
#include "kernels/shading/vec.h"

namespace path {

enum BitmapMapping : std::uint32_t {
    kBitmapSecondUvs = 0x1,  // read in the mesh's second UV set
    kBitmapNotTiled = 0x2,   // no bitmap outside the unit square
};

struct BitmapRecord {
    std::uint32_t bitmap = 0;
    std::uint32_t mapping = 0;
    bool placed = false;  // words 4-6 and 8-10 hold a placement
    float u[3] = {1, 0, 0}, v[3] = {0, 1, 0};
};

// The record at `position` (16-byte units from the start of the rows), or false. A record
// cut short by the end of the table names its bitmap alone.
inline bool readBitmapRecord(const SgpuView* rows, std::uint32_t position, BitmapRecord& r) {
    if (!rows || !rows->data) return false;
    const std::uint64_t byte = std::uint64_t(position) * 16;
    if (byte + 4 > rows->size) return false;
    std::memcpy(&r.bitmap, rows->data + byte, 4);
    if (byte + 48 > rows->size) return true;
    std::uint32_t w[12];
    std::memcpy(w, rows->data + byte, sizeof w);
    r.mapping = w[1];
    const float p[6] = {shading::floatOf(w[4]), shading::floatOf(w[5]), shading::floatOf(w[6]),
                        shading::floatOf(w[8]), shading::floatOf(w[9]), shading::floatOf(w[10])};
    bool any = false, finite = true;
    for (float x : p) any = any || x != 0, finite = finite && std::isfinite(x);
    if (any && finite) {
        r.placed = true;
        for (int k = 0; k < 3; ++k) r.u[k] = p[k], r.v[k] = p[3 + k];
    }
    return true;
}

// The colour of the reflection bitmap whose record lies at `position`, at the surface s
// (`footprint` is log2 of the ray cone's width in the face's texture space), or false where
// the record shows nothing.
inline bool reflectionBitmapColour(const MaterialTables& t, std::uint32_t position, const Surface& s, float footprint,
                                   float rgba[4]) {
    BitmapRecord r;
    if (!readBitmapRecord(t.rows, position, r)) return false;
    float uv[2] = {s.uv[0], s.uv[1]};
    float lod = footprint;
    float area = 0;
    // A mesh without a second set reads its first.
    if ((r.mapping & kBitmapSecondUvs) && t.secondUvs.at(s, uv, area) && s.uvArea > 0 && area > 0)
        lod += 0.5f * std::log2(area / s.uvArea);
    if (r.placed) {
        const float x = uv[0], y = uv[1];
        uv[0] = r.u[0] * x + r.u[1] * y + r.u[2];
        uv[1] = r.v[0] * x + r.v[1] * y + r.v[2];
        const float scale = std::fabs(r.u[0] * r.v[1] - r.u[1] * r.v[0]);
        if (scale > 0 && std::isfinite(scale)) lod += 0.5f * std::log2(scale);
    }
    if ((r.mapping & kBitmapNotTiled) && !(uv[0] >= 0 && uv[0] <= 1 && uv[1] >= 0 && uv[1] <= 1)) return false;
    return t.bitmap(r.bitmap, uv, lod, rgba);
}

}  // namespace path
