#pragma once
// Mip chains of texture layers, computed on the CPU: RGBA8 colour layers filtered in
// linear light with premultiplied alpha, RGBA8 normal maps filtered as unit vectors, and
// half-float layers (the reflection textures). The renderer and the texture compressor
// share them; no GPU code here.
//
// RGBA8 texel: R in bits 0-7, G 8-15, B 16-23, A 24-31. A chain runs from the source side
// down to 1 x 1 (log2(side) + 1 levels); every level is filtered from the floating-point
// working values of the level above, never from its 8-bit encoding.

#include <cstdint>
#include <span>
#include <vector>

struct RgbaMipLevel {
    std::uint32_t side = 0;
    std::vector<std::uint32_t> texels;  // side x side, row-major
};

namespace float_texture_mips {
struct Level {
    std::uint32_t side = 0;
    std::vector<std::uint16_t> halves;  // side x side x 4 (R, G, B, A), row-major
};
}  // namespace float_texture_mips

// The chain of one RGBA8 layer. `colour` picks the colour filter (else the normal-map
// filter); `tableEncoder` encodes sRGB through the threshold table instead of the exact
// formula (both give the same codes). Throws "Mip source must be a nonempty power-of-two
// square" unless side x side texels are given and the side is a power of two.
std::vector<RgbaMipLevel> buildMipChain(std::span<const std::uint32_t> texels, std::uint32_t side, bool colour,
                                        bool tableEncoder);

// The chains of `layers` layers stored back to back, on min(layers, 8, logical processors)
// parallel tasks (task t takes layers t, t + T, ...); the first failing task's error is raised.
std::vector<std::vector<RgbaMipLevel>> buildMipChains(std::span<const std::uint32_t> texels, std::uint32_t side,
                                                      std::uint32_t layers, bool colour);

// The chain of one half-float layer. Throws "Float mip source must be a power-of-two square",
// or "Invalid reflection texture value" for a value that is not finite or lies outside 0..1
// (-0 is accepted).
std::vector<float_texture_mips::Level> buildFloatMipChain(std::span<const std::uint16_t> halves, std::uint32_t side);

// One float chain per layer, built in parallel as buildMipChains does.
std::vector<std::vector<float_texture_mips::Level>> buildFloatMipChains(std::span<const std::uint16_t> halves,
                                                                        std::uint32_t side, std::uint32_t layers);

// The number of parallel tasks for a layer count: min(layers, 8, logical processors), at least 1.
std::uint32_t mipTaskCount(std::uint32_t layers);

// The exact linear-to-sRGB byte, all in single precision: x clamped to [0, 1] (NaN passes),
// 12.92 x up to 0.0031308, else 1.055 x^0.41666666 - 0.055; times 255, rounded half away
// from zero (0 when not finite), clamped to 0..255. NaN gives 0. The reference that the
// table-driven encoder of the mip chains must match.
std::uint8_t linearToSrgbByte(float x);

namespace srgb {
// Linear value of an 8-bit sRGB code (the decode table).
float decode(std::uint8_t code);
// The exact encoder: 12.92 c up to 0.0031308, else 1.055 c^(1/2.4) - 0.055, rounded half
// away from zero and clamped to 0..255.
std::uint8_t encodeExact(float c);
// The threshold-table encoder: the largest u with T[u] <= c; NaN goes to the exact encoder.
std::uint8_t encodeTable(float c);
// T[u]: the smallest float in [0, 1] whose exact code is at least u (2.0 when none is).
float threshold(std::uint32_t u);
}  // namespace srgb
