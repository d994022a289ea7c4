#pragma once
// What the light cache needs to end a path at a hit before the hit is shaded: where a hit
// lies on a plain diffuse surface without emission, the cache's answer rests only on the
// hit's place and side, so a lane the cache serves skips the surface's full fetch, its
// material and texture reads and its sample numbers. Header only.

#include <cstdint>
#include <cstring>

#include "kernels/path/material_tables.h"
#include "kernels/path/ray_queries.h"
#include "kernels/path/surface.h"
#include "kernels/path/trace_layout.h"

namespace path {

// The hit's world position and unit front normal, as the full shading's surface fetch
// forms them, so the cache key equals the full shading's.
inline void hitPlace(const Hit& h, const SceneGeometry::Gathered& g, V3& position, V3& frontNormal) {
    const SceneGeometry::Place at = SceneGeometry::place(h, g);
    position = at.position;
    frontNormal = at.frontNormal;
}

// Whether a face's material decodes to a plain diffuse surface (no coat) that emits
// nothing, whatever its texture coordinates: no BSDF record, no glass or metal, no
// reflection layer (or a face marked pure diffuse), no emission. A false answer only means
// the material has to be decoded.
inline bool plainDiffuse(const MaterialTables& t, std::uint32_t layerWord) {
    namespace w = trace_layout::row;
    if (layerWord & (trace_layout::kFaceGlass | trace_layout::kFaceMetal)) return false;
    // The row's two words the answer needs (a row the table does not hold whole reads as
    // zeros, as MaterialTables::row gives it).
    const std::uint64_t first = std::uint64_t(layerWord & trace_layout::kLayerMask) * trace_layout::kRowWords;
    std::uint32_t flags = 0, emission = 0;
    if (t.rows && t.rows->data && (first + trace_layout::kRowWords) * 4 <= t.rows->size) {
        std::memcpy(&flags, t.rows->data + (first + w::kReflectionFlags) * 4, 4);
        std::memcpy(&emission, t.rows->data + (first + w::kEmissionFlags) * 4, 4);
    }
    if ((flags >> 10) != 0) return false;  // a BSDF record may follow
    if (!t.emissionExcluded && (emission & trace_layout::kEmissive)) return false;
    return (layerWord & trace_layout::kFacePureDiffuse) || !(flags & trace_layout::kReflectionOn);
}

}  // namespace path
