#pragma once
// Render elements as the trace kernels make them. A path's light is split by where it
// comes from: emission the camera sees (self-illumination), light arriving directly at the
// first surface through its diffuse and glossy lobes (lighting; its glossy part also as
// specular; without the shadow test as lighting without shadows), and the rest by the
// first surface's scattering: diffuse (GI), reflection, refraction. The utility elements
// come from the first hit: albedo, normal, depth, alpha, identifiers, filters, occlusion.
// One element replaces the beauty when the frame selects it (feature word bits 8-15); the
// -diffuse kernels can also keep the five light-split elements beside the beauty (feature
// bit 23, the element mask in the element parameter). Header only.

#include <cmath>
#include <cstdint>

#include "kernels/path/sample_streams.h"
#include "kernels/shading/vec.h"

namespace path {

using shading::V3;

// Element numbers of the element table.
namespace element {
inline constexpr std::uint32_t kBeauty = 0, kDiffuseFilter = 1, kLighting = 2, kGi = 3, kReflection = 4,
                               kRefraction = 5, kSelfIllumination = 6, kNormals = 7, kZDepth = 8, kAlpha = 9,
                               kObjectId = 10, kMaterialId = 11, kSpecular = 12, kAmbientOcclusion = 13,
                               kReflectionFilter = 21, kRefractionFilter = 22, kUnshadowed = 25, kRawPrimary = 63;
}  // namespace element

// Accumulators of the light-split elements.
enum Acc : std::uint32_t { kAccLighting, kAccGi, kAccReflection, kAccRefraction, kAccSelfIllumination, kAccSpecular,
                           kAccUnshadowed, kAccCount };

// The first surface's sampled lobe, which decides where later light goes.
enum FirstLobe : std::uint8_t { kLobeNone, kLobeDiffuse, kLobeGlossy, kLobeMirror, kLobeRefraction };

inline constexpr std::uint32_t kElementLanes = 64;

struct ElementLanes {
    float acc[kAccCount][3][kElementLanes];
    std::uint8_t firstLobe[kElementLanes];
    // From the first hit.
    bool hit[kElementLanes];
    float albedo[3][kElementLanes], normal[3][kElementLanes];
    float reflectionFilter[3][kElementLanes], refractionFilter[3][kElementLanes];
    float depth[kElementLanes];  // along the camera's forward axis
    std::uint32_t instance[kElementLanes], row[kElementLanes];
    float occlusion[kElementLanes];  // 1 where the ambient-occlusion ray is open

    void reset(std::uint32_t i) {
        for (std::uint32_t a = 0; a < kAccCount; ++a) acc[a][0][i] = acc[a][1][i] = acc[a][2][i] = 0.0f;
        firstLobe[i] = kLobeNone;
        hit[i] = false;
        for (int c = 0; c < 3; ++c) albedo[c][i] = normal[c][i] = reflectionFilter[c][i] = refractionFilter[c][i] = 0.0f;
        depth[i] = 0;
        instance[i] = row[i] = ~0u;
        occlusion[i] = 1;
    }
    void add(Acc a, std::uint32_t i, V3 c) {
        acc[a][0][i] += c.x;
        acc[a][1][i] += c.y;
        acc[a][2][i] += c.z;
    }
    V3 get(Acc a, std::uint32_t i) const { return {acc[a][0][i], acc[a][1][i], acc[a][2][i]}; }
    static void put(float (&dst)[3][kElementLanes], std::uint32_t i, V3 v) {
        dst[0][i] = v.x, dst[1][i] = v.y, dst[2][i] = v.z;
    }
    static V3 at(const float (&src)[3][kElementLanes], std::uint32_t i) { return {src[0][i], src[1][i], src[2][i]}; }

    // Light that reaches the camera after the first surface: direct (found by next-event
    // estimation there, or by its sampled direction meeting a light) or later.
    void route(std::uint32_t i, V3 c, V3 glossy, bool direct) {
        const std::uint8_t lobe = firstLobe[i];
        if (direct && (lobe == kLobeDiffuse || lobe == kLobeGlossy)) {
            add(kAccLighting, i, c);
            add(kAccSpecular, i, glossy);
            add(kAccUnshadowed, i, c);
            return;
        }
        switch (lobe) {
            case kLobeDiffuse: add(kAccGi, i, c); break;
            case kLobeGlossy:
            case kLobeMirror: add(kAccReflection, i, c); break;
            case kLobeRefraction: add(kAccRefraction, i, c); break;
            default: break;
        }
    }
    // Direct light by next-event estimation at the first surface (lobe split by the BSDF).
    void routeNextEvent(std::uint32_t i, V3 c, V3 glossy, V3 transmittance) {
        add(kAccLighting, i, c * transmittance);
        add(kAccSpecular, i, glossy * transmittance);
        add(kAccUnshadowed, i, c);
    }
};

// A colour of an identifier, stable for the identifier.
inline V3 idColour(std::uint32_t id) {
    const std::uint32_t h = hashMix(id * 0x9E3779B9u + 0x7F4A7C15u);
    return {0.15f + 0.85f * static_cast<float>(h & 255u) / 255.0f,
            0.15f + 0.85f * static_cast<float>((h >> 8) & 255u) / 255.0f,
            0.15f + 0.85f * static_cast<float>((h >> 16) & 255u) / 255.0f};
}

}  // namespace path
