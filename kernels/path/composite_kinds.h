#pragma once
// Composite materials: a row whose word 27 holds a composite's position (row 0's word 27
// bit 0 says the scene has composites, and float diffuse rows hold a colour there
// instead) shows, at each path vertex, one layer chosen by the composite's kind: a blend
// covers it with its parts, a two-sided sheet shows its back part on back faces and lets
// light through to the other side, an override shows other parts to the rays its kind
// names than to the camera (shadow rays included), a wrapper shows its part with its own
// light weights or, matte, the background to the camera, and car paint lays flakes and a
// coat over a base. docs/SHADING.md gives every word. Header only.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "kernels/path/material.h"
#include "kernels/path/sample_streams.h"

namespace path {

namespace composite {
inline constexpr std::uint32_t kBlend = 1, kTwoSided = 2, kOverride = 3, kWrapper = 4, kCarPaint = 5;
// How the ray that met a surface left the vertex before it.
inline constexpr std::uint8_t kReachCamera = 0, kReachDiffuse = 1, kReachReflection = 2, kReachRefraction = 3;
}  // namespace composite

// What a vertex on a composite shows.
struct CompositeChoice {
    std::uint32_t row = 0;      // the layer the vertex decodes
    std::uint32_t kind = 0;     // 0: no composite
    bool through = false;       // two-sided: scatters into the far side, by that side's layer
    bool matte = false;         // wrapper: the camera sees the background in its place
    float generateGi = 1.0f;    // wrapper: what the surface sends along rays from a diffuse scatter
    float receiveGi = 1.0f;     // wrapper: what its scattered ray gathers beyond the lights it meets
    float receiveCaustics = 1.0f;  // wrapper: the photons' light it gathers
    bool flake = false;         // car paint: a flake, a conductor tilted by flakeTilt
    V3 flakeTilt{0, 0, 1};      // the flake's normal in the shading frame
    float coat = 0;             // car paint: the coat over base and flakes
    float coatIor = 1.5f, coatRoughness = 0;
    V3 coatColour{1, 1, 1};
};

// The entries of the composite at `position` (16-byte units from the start of the rows).
struct CompositeEntries {
    const MaterialTables& t;
    std::uint32_t position;
    std::uint32_t at(std::uint32_t k, std::uint32_t word) const {
        const std::uint64_t byte = (std::uint64_t(position) + k) * 16 + word * 4;
        if (byte + 4 > t.rows->size) return 0;
        std::uint32_t v;
        std::memcpy(&v, t.rows->data + byte, 4);
        return v;
    }
    float f(std::uint32_t k, std::uint32_t word) const { return shading::floatOf(at(k, word)); }
    static std::uint32_t first(std::uint32_t p) { return 3 + 5 * p; }
    std::uint32_t layer(std::uint32_t p) const { return at(first(p), 0) & 0xFFFFu; }
    // The part's cover at uv: the luminance of its weights (0..1) times its mask. A positive
    // mask is a reflection-map slice read at uv (finest level; the choice per sample
    // averages it) in its channel: 0 the RGB luminance, 1-4 R, G, B, A.
    float cover(std::uint32_t p, const float* uv) const {
        const std::uint32_t e = first(p);
        float c = shading::clamp01(shading::luminance(V3{f(e, 1), f(e, 2), f(e, 3)}));
        const float mask = f(e + 2, 2);
        float rgba[4];
        if (uv && mask >= 1 && t.reflectionMap(static_cast<std::uint32_t>(mask), uv, -20.0f, rgba)) {
            const float channel = f(e + 2, 3);
            const int k = channel >= 1 && channel <= 4 ? static_cast<int>(channel) : 0;
            c *= shading::clamp01(k == 0 ? shading::luminance(V3{rgba[0], rgba[1], rgba[2]}) : rgba[k - 1]);
        }
        return c;
    }
};

// Whether the scene has composite materials at all (row 0's word 27 bit 0).
inline bool hasComposites(const MaterialTables& t) { return (t.row(0).u(trace_layout::row::kDiffuseBlue) & 1u) != 0; }

// The position of row `rowIndex`'s composite, or 0.
inline std::uint32_t compositePosition(const MaterialTables& t, std::uint32_t rowIndex) {
    namespace w = trace_layout::row;
    if (rowIndex == 0 || !hasComposites(t) || !t.rows || !t.rows->data) return 0;
    const MaterialRow& r = t.rowAt(rowIndex);
    if (r.u(w::kReflectionFlags) & trace_layout::kReflectionFloatDiffuse) return 0;
    return r.u(w::kDiffuseBlue);
}

// A flake cell of car paint: whether the point p holds a flake (cells of edge `size`, a
// share `density` of them flakes) and, for a flake, its normal in the shading frame, tilted
// from the surface's by sin(theta) = spread sqrt(h), uniformly around it.
inline bool flakeAt(V3 p, float size, float density, float spread, V3& tilt) {
    if (!(size > 0) || !std::isfinite(size)) return false;
    const float c[3] = {std::floor(p.x / size), std::floor(p.y / size), std::floor(p.z / size)};
    std::uint32_t h = 0x2F1Au;
    for (float v : c) {
        if (!std::isfinite(v)) return false;
        h = hashCombine(h, static_cast<std::uint32_t>(static_cast<std::int32_t>(v)));
    }
    auto unit = [](std::uint32_t x) { return static_cast<float>(x >> 8) * (1.0f / 16777216.0f); };
    if (!(unit(h) < density)) return false;
    const float r = shading::clamp01(spread) * std::sqrt(unit(hashMix(h ^ 0xA511E9B3u)));
    const float phi = 6.28318531f * unit(hashMix(h ^ 0x63D83595u));
    tilt = V3{r * std::cos(phi), r * std::sin(phi), std::sqrt(shading::maxOf(0.0f, 1 - r * r))};
    return true;
}

// The layer a vertex on row `rowIndex` shows, and what its kind adds. `u` is the vertex's
// number for the choice, `front` whether the ray meets the face's front, `reach` how the
// ray left the vertex before (composite::kReach...).
[[gnu::noinline]] inline CompositeChoice chooseComposite(const MaterialTables& t, const Surface& s, std::uint32_t rowIndex, float u,
                                       bool front, std::uint8_t reach) {
    CompositeChoice c;
    c.row = rowIndex;
    const std::uint32_t position = compositePosition(t, rowIndex);
    if (position == 0) return c;
    const CompositeEntries e{t, position};
    const std::uint32_t kind = e.at(0, 0), parts = e.at(0, 1);
    if (kind < 1 || kind > 5 || parts < 1 || parts > 10) return c;
    c.kind = kind;
    const float* uv = s.uv;
    switch (kind) {
        case composite::kTwoSided: {
            // Part 0 is the back; its cover is the share of light that crosses the sheet.
            const std::uint32_t back = e.layer(0);
            c.through = u < e.cover(0, uv);
            c.row = front != c.through ? rowIndex : back;
            return c;
        }
        case composite::kOverride: {
            // Parts 0, 1 and 2 for rays from diffuse, reflective and refractive scatters.
            if (reach == composite::kReachCamera) return c;
            const std::uint32_t p = reach - 1u;
            if (p < parts && u < e.cover(p, uv)) c.row = e.layer(p);
            return c;
        }
        case composite::kWrapper: {
            const std::uint32_t first = CompositeEntries::first(0);
            c.row = e.layer(0);
            c.generateGi = shading::maxOf(0.0f, e.f(first, 1));
            c.receiveGi = shading::maxOf(0.0f, e.f(first, 2));
            c.receiveCaustics = shading::maxOf(0.0f, e.f(first, 3));
            c.matte = e.f(1, 0) >= 0.5f;
            return c;
        }
        case composite::kCarPaint: {
            // Part 0 the base, part 1 the flakes (its cover their density, its second entry
            // the cell size and the spread of their tilt), the coat in head entries 1 and 2.
            c.row = e.layer(0);
            c.coat = shading::clamp01(e.f(1, 0));
            const float ior = e.f(1, 1);
            c.coatIor = ior >= 1.0f && ior <= 100.0f ? ior : 1.5f;
            c.coatRoughness = shading::clamp01(e.f(1, 2));
            c.coatColour = V3{shading::clamp01(e.f(2, 0)), shading::clamp01(e.f(2, 1)), shading::clamp01(e.f(2, 2))};
            if (parts >= 2) {
                const std::uint32_t second = CompositeEntries::first(1) + 1;
                if (flakeAt(s.position, e.f(second, 0), e.cover(1, uv), e.f(second, 1), c.flakeTilt)) {
                    c.flake = true;
                    c.row = e.layer(1);
                }
            }
            return c;
        }
        default: break;
    }
    // A blend: each part, last first, covers with its cover; u chooses one layer per
    // vertex, which gives the blend's mean.
    for (std::uint32_t p = parts; p-- > 0;) {
        const float cover = e.cover(p, uv);
        if (u < cover) {
            c.row = e.layer(p);
            return c;
        }
        u = cover < 1 ? (u - cover) / (1 - cover) : 0.0f;
    }
    return c;
}

// Whether the scene may have overrides with a shadow part: row 0's word 27 bit 1 says it
// has composites of kind 3 or 4.
inline bool hasOverrideOrWrapper(const MaterialTables& t) {
    return (t.row(0).u(trace_layout::row::kDiffuseBlue) & 3u) == 3u;
}

// The shadow part (part 3) of an override on row `rowIndex`: its layer and its cover at uv.
// False when the row is no override or its composite has no fourth part.
inline bool overrideShadowPart(const MaterialTables& t, std::uint32_t rowIndex, const float* uv, std::uint32_t& layer,
                               float& cover) {
    const std::uint32_t position = compositePosition(t, rowIndex);
    if (position == 0) return false;
    const CompositeEntries e{t, position};
    const std::uint32_t parts = e.at(0, 1);
    if (e.at(0, 0) != composite::kOverride || parts < 4 || parts > 10) return false;
    layer = e.layer(3);
    cover = e.cover(3, uv);
    return true;
}

// Car paint on the decoded material of its chosen layer: a flake is a GGX conductor of its
// layer's colour and roughness, and the coat lies over base and flakes alike; `coats` keeps
// the averages of the rough coats worked out so far.
[[gnu::noinline]] inline void applyCarPaint(Material& m, const MaterialTables& t, const CompositeChoice& c,
                                            shading::CoatAverages& coats) {
    shading::Bsdf& b = m.bsdf;
    if (b.model == shading::kModelGlass) return;
    if (c.flake) {
        const V3 colour = b.model == shading::kModelConductor ? b.tint : b.diffuse;
        const float h = t.header(c.row).roughness;
        const float r = h >= 0.04f && h <= 1.0f ? h : trace_layout::kDefaultRoughness;
        b.model = shading::kModelConductor;
        b.tint = colour;
        b.roughness = r;
        b.alpha = r * r;
        b.energy = t.energy;
        b.metalness = 0;
        m.diffuseFilter = V3{};
        m.reflectionFilter = colour;
    }
    if (c.coat > 0) {
        b.coat = c.coat;
        b.coatEta = c.coatIor;
        b.coatColour = c.coatColour;
        b.coatAlpha = c.coatRoughness >= 0.04f ? c.coatRoughness * c.coatRoughness : 0.0f;
        b.coatFitted = false;
        coats.prepare(b);
    }
}

}  // namespace path
