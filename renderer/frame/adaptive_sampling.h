#pragma once
// Adaptive sampling and the render region: the records callers set and the renderer keeps.
// Adaptive sampling stops 8 x 8 tiles whose noise fell below a threshold; the region
// restricts tracing to a rectangle of the frame.

#include <cstdint>

class Renderer;

struct AdaptiveSamplingSettings {
    float threshold = 0;        // 0 or less: off
    std::int32_t minSamples = 16;
    std::int32_t metric = 1;    // 0 relative (K4_ADAPTIVE_METRIC=relative), 1 the default
};

struct PixelRegion {
    std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // frame pixels, x1 and y1 exclusive
    bool on = false;
    bool operator==(const PixelRegion&) const = default;
};

// The region and adaptive bits of the kernel flags and the region in trace pixels.
struct RegionWords {
    std::uint32_t flags = 0;
    std::uint32_t word0 = 0;  // x0 | y0 << 16
    std::uint32_t word1 = 0;  // x1 | y1 << 16
};

struct AdaptiveSamplingState {
    std::int32_t state = 0;  // 0 off, 1 active, 2 stopped
    float threshold = 0;
    std::int32_t minSamples = 16;
    std::int32_t metric = 1;
    std::uint32_t tileWidth = 0, tileHeight = 0;
    std::uint32_t runWidth = 0, runHeight = 0;  // the trace size at which the run began
    std::uint32_t stopped = 0;
    std::uint32_t nextEvaluation = 0;
    bool countersPending = false;
    bool tileViewWritten = false;
    PixelRegion region;
    bool regionFinal = false;
};

// The region of a frame in trace pixels (w x h) when the trace size differs from the frame's.
PixelRegion regionAtTraceSize(const PixelRegion& frameRegion, std::uint32_t frameWidth, std::uint32_t frameHeight,
                              std::uint32_t traceWidth, std::uint32_t traceHeight);
// The sample count of the evaluation after one at n samples.
std::uint32_t nextAdaptiveEvaluation(std::uint32_t n);
// The first evaluation of a run.
std::uint32_t firstAdaptiveEvaluation(std::int32_t minSamples);

// Active, a tile grid, and every tile stopped.
bool adaptiveSamplingConverged(const Renderer& renderer);
