#pragma once
// The surface maps a material record names ("-hmr" kernels): slot reference 1 a
// tangent-space normal map, slot reference 2 a grey roughness map, read through the texture
// service like the record's base colour. They take the place of the layer's own surface
// maps of the same kind (docs/SHADING.md, Material records). Header only.

#include <cmath>
#include <cstdint>

#include "kernels/path/material_tables.h"
#include "kernels/path/surface.h"
#include "kernels/path/surface_maps.h"
#include "kernels/shading/vec.h"

namespace path {

struct RecordMapsShown {
    bool normal = false;     // the record's normal map tilted the shading normal
    float roughness = -1.0f; // the record's roughness map value (0..1), or -1 for none
};

// Reads row s.row's record maps at the ray cone's `footprint` (log2 in texture space). The
// normal map's tilt is scaled by `strength` (settings word 12 "Bump strength"); its red and
// green channels are x and y (each 2c - 1), z follows from them, so two-channel maps serve;
// the record's own normal strength (layer word 11) scales the tilt too.
// `roughnessWanted` false reads no roughness map (a weight of 0).
inline RecordMapsShown applyRecordMaps(const MaterialTables& tables, Surface& s, float strength, float footprint,
                                       bool roughnessWanted) {
    using namespace shading;
    RecordMapsShown shown;
    if (!tables.records.active() || s.row == 0) return shown;
    float c[4];
    if (roughnessWanted && tables.recordMap(s.row, RecordTables::kRoughness, s.uv, footprint, c))
        shown.roughness = clamp01(c[0]);
    if (!tables.recordMap(s.row, RecordTables::kNormal, s.uv, footprint, c)) return shown;
    shown.normal = true;
    const float k = strength * tables.records.normalStrength(s.row);
    V3 dpdu, dpdv, t, b;
    if (!(k > 0) || !std::isfinite(k) || !tangentFrame(s, dpdu, dpdv, t, b)) return shown;
    const float x = 2 * c[0] - 1, y = 2 * c[1] - 1;
    const float z = std::sqrt(shading::maxOf(0.0f, 1 - x * x - y * y));
    keepMappedNormal(s, t * (x * k) + b * (y * k) + s.shadingNormal * z);
    return shown;
}

}  // namespace path
