#pragma once
// Interior maps' room atlas: with its parameters (emission flag 0x40), row word 12 names a
// reflection-map slice (1-based) that holds n x n pictures of rooms, n in row word 13; each
// room of the grid picks one picture by a hash of its cell and the seed, and the picture's
// texel at the room's place multiplies what the lit room emits (docs/SHADING.md, Interior
// maps). Header only.

#include <cmath>
#include <cstdint>

#include "kernels/path/material_tables.h"
#include "kernels/path/sample_streams.h"
#include "kernels/path/trace_layout.h"
#include "kernels/shading/vec.h"

namespace path {

namespace interior_atlas {
inline constexpr std::uint32_t kSlice = 12;     // row word: 1-based reflection-map slice, 1..4096
inline constexpr std::uint32_t kPictures = 13;  // row word: pictures across the slice, 1..4096
}  // namespace interior_atlas

// The hash of a room's cell (cu, cv) and the seed; its top 24 bits decide whether it is lit.
inline std::uint32_t roomHash(float cu, float cv, std::uint32_t seed) {
    return hashMix(static_cast<std::uint32_t>(static_cast<std::int32_t>(cu)) * 0x9E3779B1u ^
                   static_cast<std::uint32_t>(static_cast<std::int32_t>(cv)) * 0x85EBCA77u ^ seed * 0xC2B2AE3Du);
}

// The atlas colour of the room at grid coordinates (su, sv) (rooms are the unit cells) of a
// row with interior parameters, hashed `h`: false when the row names no atlas or its slice is
// not loaded. Read at the finest level.
inline bool interiorAtlasColour(const MaterialTables& t, const MaterialRow& r, float su, float sv, std::uint32_t h,
                                V3& colour) {
    namespace ia = interior_atlas;
    const float slice = r.w[ia::kSlice], across = r.w[ia::kPictures];
    if (!(slice >= 1 && slice <= 4096) || !(across >= 1 && across <= 4096)) return false;
    const std::uint32_t n = static_cast<std::uint32_t>(across);
    // A second mix of the room's hash picks its picture, so that the choice does not follow
    // whether it is lit.
    const std::uint32_t picture = hashMix(h ^ 0x68E31DA4u) % (n * n);
    const float cu = std::floor(su), cv = std::floor(sv);
    const float uv[2] = {(static_cast<float>(picture % n) + (su - cu)) / static_cast<float>(n),
                         (static_cast<float>(picture / n) + (sv - cv)) / static_cast<float>(n)};
    float rgba[4];
    if (!t.reflectionMap(static_cast<std::uint32_t>(slice), uv, -20.0f, rgba)) return false;
    colour = V3{shading::clamp01(rgba[0]), shading::clamp01(rgba[1]), shading::clamp01(rgba[2])};
    return true;
}

}  // namespace path
