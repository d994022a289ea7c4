#pragma once
// Thin translucency: a BSDF record with flag 0x10000 makes its face a thin sheet whose
// diffuse part sends the translucency colour's share of what it scatters to the far side
// (a Lambert transmitter on a Lambert base) and reflects the rest. Each vertex on such a
// face scatters on one side, chosen by a number of its own, and its weight makes up for
// the choice; the far side takes its light samples there, so light through the sheet is
// counted once, through this lobe (its shadow rays stop at the sheet). docs/SHADING.md
// gives the words. Header only.

#include <cstdint>
#include <cstring>

#include "kernels/path/material_tables.h"
#include "kernels/shading/vec.h"

namespace path {

namespace translucency {
inline constexpr std::uint32_t kFlag = 0x10000;   // record word 0: translucent shading
inline constexpr std::uint32_t kColourWord = 128; // 128-130: the translucency colour, 0..1
}  // namespace translucency

// The translucency colour of the record at byte `first` of the rows table (words beyond the
// table read as 0).
inline V3 recordTranslucency(const MaterialTables& t, std::uint64_t first) {
    float c[3] = {0, 0, 0};
    for (std::uint32_t k = 0; k < 3; ++k) {
        const std::uint64_t byte = first + std::uint64_t(translucency::kColourWord + k) * 4;
        if (byte + 4 <= t.rows->size) std::memcpy(&c[k], t.rows->data + byte, 4);
    }
    return V3{shading::clamp01(c[0]), shading::clamp01(c[1]), shading::clamp01(c[2])};
}

// The side a vertex on a sheet of translucency colour `colour` scatters on, for u in [0, 1):
// the far side with probability p, its diffuse part times colour / p and no glossy lobe;
// else the near side, its diffuse part times 1 - colour and the whole vertex times
// 1 / (1 - p). p is the colour's mean, halved when the material has more than its diffuse
// part (which stays on the near side alone).
struct ThinSide {
    bool far = false;
    V3 diffuse{1, 1, 1};     // multiplies the diffuse part's colour
    float throughput = 1;    // multiplies the path's throughput
};
inline ThinSide chooseThinSide(V3 colour, bool diffuseOnly, float u) {
    ThinSide side;
    float p = (colour.x + colour.y + colour.z) * (1.0f / 3.0f);
    if (!diffuseOnly) p *= 0.5f;
    if (u < p) {
        side.far = true;
        side.diffuse = colour * (1.0f / p);
    } else {
        side.diffuse = V3{1 - colour.x, 1 - colour.y, 1 - colour.z};
        side.throughput = 1.0f / (1.0f - p);
    }
    return side;
}

}  // namespace path
