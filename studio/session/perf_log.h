#pragma once
// The performance log of the session (HALCYTE_PERF_LOG starting with "1"): the renderer's
// timings of every drawn frame are summed and written once a second, beside the status
// line, as one "PERF" line of averages.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

class Renderer;

// HALCYTE_PERF_LOG is on: a value of at most three characters whose first is "1".
bool perfLogEnabled();

// One drawn frame's timings in milliseconds.
struct PerfFrameTimes {
    double frameMs = 0, gpuTraceMs = 0, gpuDenoiseMs = 0, gpuResolveMs = 0, cpuRecordMs = 0, submitWaitMs = 0,
           presentMs = 0;
};
// What the renderer measured for its last frame; the GPU figures are 0 when it has none
// (profiling off, or timestamps it dropped).
PerfFrameTimes lastFrameTimes(const Renderer& renderer);

class PerfAccumulator {
public:
    // A drawn frame that began at `frameBegin`.
    void add(const PerfFrameTimes& times, std::chrono::steady_clock::time_point frameBegin);
    // The "PERF" line of the frames added since the last one, and a fresh start; empty when
    // none was added.
    std::string takeLine();

private:
    std::uint64_t frames_ = 0;
    PerfFrameTimes sums_;
    double gapMaxMs_ = 0;
    // Kept across lines: the first gap of a period is measured from the previous frame.
    std::optional<std::chrono::steady_clock::time_point> lastBegin_;
};
