#pragma once
// How rough a material's reflective lobes are and which of them are glossy: the layer's
// roughness, a BSDF record's in its place unless an override gave the layer its own, and
// a metal glossy by that roughness whatever the row's glossy flag says. docs/SHADING.md
// ("Roughness of the reflective lobes") has the rules. Header only.

#include <cstdint>

#include "kernels/path/trace_layout.h"

namespace path {

// The roughness of row `row` from its layer header (flags, word 3) and, when the record
// has base values, the record's roughness.
inline float lobeRoughness(std::uint32_t row, std::uint32_t headerFlags, float headerRoughness, bool recordBase,
                           float recordRoughness) {
    if (row == 0) return trace_layout::kDefaultRoughness;
    const bool given = headerRoughness >= 0.04f && headerRoughness <= 1.0f;
    float roughness = given ? headerRoughness : trace_layout::kDefaultRoughness;
    if (recordBase && !(given && (headerFlags & trace_layout::kLayerRoughnessOverride))) roughness = recordRoughness;
    return roughness;
}

struct LobeGloss {
    bool glossy = false;       // GGX by the roughness, else a smooth (delta) reflection
    bool compensated = false;  // with the GGX energy table's multiple scattering
};

// `flags` are the row's reflection flags; `recordLobes` whether a BSDF record brings base,
// specular or partial-metal values; `metalFace` the face's metal bit. A record's lobes and
// a metal face whose row does not say glossy are glossy by their roughness (smooth below
// 0.04) and compensated; the delta-mirror flag keeps every reflection smooth.
inline LobeGloss lobeGloss(std::uint32_t flags, bool recordLobes, bool metalFace, float roughness) {
    const bool mirror = (flags & trace_layout::kReflectionDeltaMirror) != 0;
    LobeGloss g;
    g.glossy = (flags & trace_layout::kReflectionGlossy) && !mirror;
    g.compensated = (flags & trace_layout::kReflectionCompensated) != 0;
    if (recordLobes || (metalFace && !(flags & trace_layout::kReflectionGlossy))) {
        g.glossy = roughness >= 0.04f && !mirror;
        g.compensated = true;
    }
    return g;
}

}  // namespace path
