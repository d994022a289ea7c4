#pragma once
// Clay mode: every material shaded as one neutral grey diffuse, from the clay word the frame
// carries in its feature word (bit 17 on; bits 18-21 keep refraction, reflection, bump and
// normal maps, opacity cut-outs; bit 22 the edge overlay; bits 25-31 the grey x 127).
// Emission stays, so the lights of the scene still light it. Header only.

#include <cmath>

#include <cstdint>

#include "kernels/path/material.h"
#include "kernels/path/surface.h"
#include "kernels/path/trace_layout.h"
#include "kernels/shading/bsdf.h"

namespace path {

namespace clay {
inline constexpr std::uint32_t kOn = 0x20000u;
inline constexpr std::uint32_t kKeepRefraction = 0x40000u;
inline constexpr std::uint32_t kKeepReflection = 0x80000u;
inline constexpr std::uint32_t kKeepBump = 0x100000u;
inline constexpr std::uint32_t kKeepOpacity = 0x200000u;
inline constexpr std::uint32_t kEdges = 0x400000u;
inline constexpr std::uint32_t kWordMask = 0xFE7E0000u;
}  // namespace clay

// The clay part of a frame feature word: 0 while clay is off.
inline std::uint32_t clayOfFeatures(std::uint32_t features) {
    return (features & clay::kOn) ? features & clay::kWordMask : 0u;
}
inline bool clayOn(std::uint32_t word) { return (word & clay::kOn) != 0; }
// Whether the surface's normal and height maps still tilt the shading normal.
inline bool clayKeepsBump(std::uint32_t word) { return !clayOn(word) || (word & clay::kKeepBump); }
// Whether cut-out faces still drop the parts their alpha leaves out.
inline bool clayKeepsCutouts(std::uint32_t word) { return !clayOn(word) || (word & clay::kKeepOpacity); }
// Whether shadow rays still pass glass and translucent surfaces: clay makes them opaque unless
// glass stays glass (translucent records turn to clay either way).
inline bool clayPassesGlass(std::uint32_t word) { return !clayOn(word) || (word & clay::kKeepRefraction); }
inline bool clayPassesTranslucent(std::uint32_t word) { return !clayOn(word); }

// Turns a decoded material into clay. Glass stays glass with "keep refraction"; with "keep
// reflection" metals stay metals and layered materials keep their reflection over the grey.
inline void applyClay(Material& m, std::uint32_t word) {
    if (!clayOn(word)) return;
    m.translucency = V3{};
    shading::Bsdf& b = m.bsdf;
    if (b.model == shading::kModelGlass && (word & clay::kKeepRefraction)) return;
    const bool keepReflection = (word & clay::kKeepReflection) != 0;
    if (b.model == shading::kModelConductor && keepReflection) return;
    const float grey = static_cast<float>((word >> 25) & 127u) / 127.0f;
    const V3 clayColour{grey, grey, grey};
    if (b.model == shading::kModelLayered && keepReflection) {
        b.diffuse = clayColour;
        m.diffuseFilter = clayColour;
        return;
    }
    b = shading::Bsdf{};
    b.model = shading::kModelDiffuse;
    b.diffuse = clayColour;
    m.diffuseFilter = clayColour;
    m.reflectionFilter = V3{};
    m.refractionFilter = V3{};
    m.glassShadow = false;
}

// Whether a camera ray's hit at barycentrics (u, v) lies within `width` (the ray cone's width
// there, about a pixel) of one of its triangle's edges: the overlay's lines.
inline bool onClayEdge(const Surface& s, float u, float v, float width) {
    const float twiceArea = shading::length(shading::cross(s.edge1, s.edge2));
    if (!(twiceArea > 0) || !(width > 0)) return false;
    // The distance to each edge: its opposite barycentric times the triangle's height over it.
    const float l01 = shading::length(s.edge1), l02 = shading::length(s.edge2), l12 = shading::length(s.edge2 - s.edge1);
    const float d12 = (1 - u - v) * twiceArea / l12, d02 = u * twiceArea / l02, d01 = v * twiceArea / l01;
    return shading::minOf(d12, shading::minOf(d02, d01)) < width;
}

// The overlay's line: a dark diffuse that emits nothing.
inline Material clayEdgeMaterial() {
    Material m;
    m.bsdf.model = shading::kModelDiffuse;
    m.bsdf.diffuse = V3{0.02f, 0.02f, 0.02f};
    m.diffuseFilter = m.bsdf.diffuse;
    return m;
}

}  // namespace path
