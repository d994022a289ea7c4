#pragma once
// The contract of the four adaptive sampling kernels (reset, count, accumulate, evaluate),
// shared by the kernel module and the renderer. Their root signature: parameter 0 holds the
// twelve 32-bit constants below at b0, parameters 1 to 5 are root views u0 to u4:
//   u0  the linear image of the trace (RGBA32F, y * traceWidth + x)
//   u1  the first per-pixel estimate (3 floats per pixel: the sum of the odd samples)
//   u2  the second per-pixel estimate (3 floats per pixel: the mean after the last frame)
//   u3  the tile grid, one u32 per 8 x 8 tile, row-major: 0 while the tile takes samples,
//       else the sample count at which it stopped
//   u4  the counters: word 0 the number of stopped tiles (the rest is the kernels')
// Header only.

#include <cstddef>
#include <cstdint>

namespace adaptive_contract {

struct AdaptiveConstants {
    std::uint32_t traceWidth;
    std::uint32_t traceHeight;
    std::uint32_t samples;         // begin: 1; resolve: the accumulated sample count
    std::uint32_t tileGridWidth;
    float threshold;
    float exposureScale;           // begin: 1.0; resolve: 2^exposure
    std::uint32_t regionFrom;      // x0 | y0 << 16 in trace pixels, 0 without a region
    std::uint32_t regionTo;        // x1 | y1 << 16
    std::uint32_t metric;          // 0 relative, 1 the default metric
    std::uint32_t reserved[3];
};
static_assert(sizeof(AdaptiveConstants) == 48);
static_assert(offsetof(AdaptiveConstants, threshold) == 16);
static_assert(offsetof(AdaptiveConstants, metric) == 32);

inline constexpr std::uint32_t kConstantWords = 12;
inline constexpr std::uint32_t kTileSize = 8;
inline constexpr std::uint32_t kTileGroup = 64;  // reset and count: 64 tiles per group

}  // namespace adaptive_contract
