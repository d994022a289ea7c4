#pragma once
// Thin translucency: a BSDF record with flag 0x10000 makes its face a thin sheet whose
// diffuse part sends the translucency colour's share of what it scatters to the far side
// (a Lambert transmitter on a Lambert base) and reflects the rest. Each vertex on such a
// face scatters on one side, chosen by a number of its own, and its weight makes up for
// the choice; its light sample lights the side the light is on, whichever side scatters,
// so light through the sheet is counted once, through this lobe (its shadow rays stop at
// the sheet). docs/SHADING.md gives the words. Header only.

#include <cstdint>
#include <cstring>

#include "kernels/path/material_tables.h"
#include "kernels/shading/bsdf.h"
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
    float farProbability = 0;  // p
};
inline ThinSide chooseThinSide(V3 colour, bool diffuseOnly, float u) {
    ThinSide side;
    float p = (colour.x + colour.y + colour.z) * (1.0f / 3.0f);
    if (!diffuseOnly) p *= 0.5f;
    side.farProbability = p;
    if (u < p) {
        side.far = true;
        side.diffuse = colour * (1.0f / p);
    } else {
        side.diffuse = V3{1 - colour.x, 1 - colour.y, 1 - colour.z};
        side.throughput = 1.0f / (1.0f - p);
    }
    return side;
}

// A light sample at a thin sheet lights the side its light is on, whichever side the vertex
// scatters on: the chosen side's BSDF as the vertex holds it, or the other side's (through
// the sheet: the directions mirrored, the normals turned). Each side's value is its own
// share of the diffuse part, and its MIS density the scattered ray's there: that side's
// probability times its BSDF's density.
struct ThinSideLight {
    float density = 1;  // the chosen side's probability: its MIS density's factor
    float value = 1;    // its value's factor (the far side's diffuse holds t / p)
    // The other side.
    shading::Bsdf bsdf;
    shading::Frame frame;
    V3 wo, ng;
    bool diffuseOnly = false;
    float otherDensity = 0, otherValue = 1;
};
// The factors of the side `far`, of a sheet whose far side has probability p.
inline float thinSideDensity(bool far, float p) { return far ? p : 1 - p; }
inline float thinSideValue(bool far, float p) { return far ? p : 1.0f; }

}  // namespace path
