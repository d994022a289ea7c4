#pragma once
// The energy correction of the Ray Reconstruction output, as the host and its three passes
// share it: the twelve root constants, the cell and tile records and the bindings.
//
// Bindings of all three passes: b0 the constants; u0..u7 the DLSS inputs heap (u0 the noisy
// colour at the trace size, u7 the Ray Reconstruction output at the output size); u8 the
// tiles buffer; u9 the cells buffer. Both buffers hold 32 x 18 records of four floats.
//
// A cell covers one of gridWidth x gridHeight rectangles of the output. The cells pass
// writes, per cell, the output's luminance summed over its pixels (x), its pixel count (y),
// and the noisy colour's mean luminance over the matching trace rectangle times that count
// (z); cells outside the grid are zero, so x / y summed over all cells is the output's mean
// luminance. The tiles pass turns each cell into a scale (noisy / output, limited to
// [1 / maxScale, maxScale], pulled toward 1 by the steady factor) and follows it over frames
// with weight alpha (reset: taken as it is). The apply pass multiplies each output pixel by
// its tile's scale times the depth gain; while blend is above 0 (a resting view's last
// frames) the correction fades by blend.

#include <cstdint>

namespace rr_energy {

struct Constants {
    std::uint32_t traceWidth, traceHeight;
    std::uint32_t outputWidth, outputHeight;
    std::uint32_t gridWidth, gridHeight;  // 1..32, 1..18
    std::uint32_t reset;                  // 1: the tiles forget their history
    float blend;                          // min(countdown, 12) / 12
    float alpha;
    float steady;                         // share of a cell's measured scale that is applied
    float maxScale;
    float gain;                           // the depth gain in use
};
static_assert(sizeof(Constants) == 48);

inline constexpr std::uint32_t kMaxGridWidth = 32, kMaxGridHeight = 18;
inline constexpr std::uint32_t kCells = kMaxGridWidth * kMaxGridHeight;
inline constexpr std::uint32_t kRecordBytes = 16;
inline constexpr std::uint64_t kBufferBytes = std::uint64_t{kCells} * kRecordBytes;  // 9216
inline constexpr std::uint32_t kInputViews = 8;
inline constexpr std::uint32_t kColourView = 0, kOutputView = 7;
inline constexpr std::uint32_t kApplyGroup = 8;

// The first of the output's columns (or rows) that cell i of n covers.
inline std::uint32_t cellStart(std::uint32_t i, std::uint32_t n, std::uint32_t extent) {
    return static_cast<std::uint32_t>(std::uint64_t{i} * extent / (n ? n : 1));
}

}  // namespace rr_energy
