#pragma once
// One path between two bounces, packed into 72 of at most 80 bytes: what a kernel that
// keeps paths in memory between dispatches (a global wavefront, a light cache pass) stores
// per path, and what Integrator::step reads and writes. Directions and normals travel as
// octahedral 16 + 16 bit words, the small factors as half floats. Header only.

#include <cmath>
#include <cstdint>

#include "kernels/shading/vec.h"

namespace path {

using shading::V3;

struct PathState {
    float origin[3];
    std::uint32_t direction;        // octahedral
    float throughput[3];
    float radiance[3];              // gathered so far
    std::uint16_t glossyShare[3];   // of the throughput, as fractions (half floats)
    std::uint16_t etaScale;         // half float
    float prevPdf;                  // of the last scatter; 0 after a delta lobe or the camera
    float coneWidth;
    std::uint16_t coneSpread;       // half float
    std::uint8_t bounce;            // the vertex the next step shades
    std::uint8_t flags;             // kPathLive, kPathAfterLightSample, kPathThroughShadowGlass, kPathMirroredInGlass, kPathReach, kPathSunAway
    std::uint32_t prevNormal;       // octahedral
    std::uint32_t prevInstance;
    std::uint32_t pixel;
    float receive = 1.0f;           // a wrapper's receive-GI weight on what the next vertex gathers
};
static_assert(sizeof(PathState) <= 80, "a path's state stays within 80 bytes");

inline constexpr std::uint8_t kPathLive = 0x1;
// The last scatter took a light sample and the path went straight on since; the second bit
// alone: it refracted only through glass the -shadow kernels' shadow rays pass on the way;
// both bits: it refracted through other glass too.
inline constexpr std::uint8_t kPathAfterLightSample = 0x2;
inline constexpr std::uint8_t kPathThroughShadowGlass = 0x4;
// Since the refractions, reflected inside the glass an odd number of times.
inline constexpr std::uint8_t kPathMirroredInGlass = 0x8;
// How the ray left the last vertex (composite::kReach..., two bits).
inline constexpr std::uint8_t kPathReach = 0x30;
inline constexpr std::uint8_t kPathReachShift = 4;
// The last scatter's light samples gave the sun's share to the tree's lights: the sun's disc
// lay wholly below that surface.
inline constexpr std::uint8_t kPathSunAway = 0x40;

inline std::uint16_t toHalf(float f) {
    std::uint32_t b = shading::bitsOf(f);
    const std::uint32_t sign = (b >> 16) & 0x8000u;
    b &= 0x7FFFFFFFu;
    if (b >= 0x477FE000u) return static_cast<std::uint16_t>(sign | (b > 0x7F800000u ? 0x7E00u : 0x7C00u));
    if (b < 0x38800000u) {
        const float scaled = shading::floatOf(b) * 16777216.0f;
        return static_cast<std::uint16_t>(sign | static_cast<std::uint32_t>(std::lround(scaled)));
    }
    std::uint32_t h = (((b >> 23) - 112) << 10) | ((b >> 13) & 0x3FFu);
    if ((b & 0x1FFFu) > 0x1000u || ((b & 0x1FFFu) == 0x1000u && (h & 1u))) ++h;  // to nearest, ties to even
    return static_cast<std::uint16_t>(sign | h);
}

inline std::uint32_t packOctahedral(V3 n) {
    const float s = std::fabs(n.x) + std::fabs(n.y) + std::fabs(n.z);
    if (!(s > 0)) return 0x80008000u;
    float x = n.x / s, y = n.y / s;
    if (n.z < 0) {
        const float ox = x;
        x = (1 - std::fabs(y)) * (ox >= 0 ? 1.0f : -1.0f);
        y = (1 - std::fabs(ox)) * (y >= 0 ? 1.0f : -1.0f);
    }
    const auto q = [](float v) {
        const long i = std::lround(v * 32767.0f);
        return static_cast<std::uint32_t>(static_cast<std::uint16_t>(static_cast<std::int16_t>(i < -32767 ? -32767 : i > 32767 ? 32767 : i)));
    };
    return q(x) | (q(y) << 16);
}
inline V3 unpackOctahedral(std::uint32_t w) {
    if (w == 0x80008000u) return {};
    float x = static_cast<float>(static_cast<std::int16_t>(w & 0xFFFFu)) / 32767.0f;
    float y = static_cast<float>(static_cast<std::int16_t>(w >> 16)) / 32767.0f;
    const float z = 1 - std::fabs(x) - std::fabs(y);
    if (z < 0) {
        const float ox = x;
        x = (1 - std::fabs(y)) * (ox >= 0 ? 1.0f : -1.0f);
        y = (1 - std::fabs(ox)) * (y >= 0 ? 1.0f : -1.0f);
    }
    return shading::normalize(V3{x, y, z});
}

}  // namespace path
