#pragma once
// What a material record's slot references 3 to 7 give a material ("-hmr" kernel files): a
// reflection colour map, a refraction colour map, a self-illumination map, an opacity map and a
// metalness map, read through the texture service like the record's base colour
// (docs/SHADING.md, Material records). Header only.

#include <cstdint>

#include "kernels/path/material_tables.h"
#include "kernels/shading/vec.h"

namespace path {

// The multipliers and values of a row's record maps at a hit; each stays as it is (white, or
// -1 for the metalness) where the record names no bitmap for it.
struct RecordLobeMaps {
    V3 reflection{1, 1, 1};  // slot reference 3: multiplies the reflection colour
    V3 refraction{1, 1, 1};  // slot reference 4: multiplies glass's transmission colour
    float metalness = -1.0f; // slot reference 7: the metalness (0..1) in place of the row's
};

inline RecordLobeMaps recordLobeMaps(const MaterialTables& t, std::uint32_t row, const float uv[2], float footprint) {
    RecordLobeMaps maps;
    if (!t.records.active() || row == 0) return maps;
    float c[4];
    if (t.recordMap(row, RecordTables::kReflection, uv, footprint, c)) maps.reflection = V3{c[0], c[1], c[2]};
    if (t.recordMap(row, RecordTables::kRefraction, uv, footprint, c)) maps.refraction = V3{c[0], c[1], c[2]};
    if (t.recordMap(row, RecordTables::kMetalness, uv, footprint, c)) maps.metalness = shading::clamp01(c[0]);
    return maps;
}

// The factor of a row's emitted radiance at uv: its self-illumination map (slot reference 5)
// while the records carry emission maps, else white. Read at the finest level wherever the
// surface is met, so that a path that hits the face and a light sample that picks the same
// point see the same radiance.
inline V3 recordEmissionFactor(const MaterialTables& t, std::uint32_t row, const float uv[2]) {
    float c[4];
    if (row == 0 || !t.records.emissionMaps || !t.recordMap(row, RecordTables::kEmission, uv, -20.0f, c))
        return V3{1, 1, 1};
    return V3{c[0], c[1], c[2]};
}

// The coverage of a cut-out face by its record's opacity map (slot reference 6: the first
// channel, at the finest level), or false where the record names none.
inline bool recordOpacity(const MaterialTables& t, std::uint32_t row, const float uv[2], float& coverage) {
    float c[4];
    if (row == 0 || !t.recordMap(row, RecordTables::kOpacity, uv, -20.0f, c)) return false;
    coverage = c[0];
    return true;
}

}  // namespace path
