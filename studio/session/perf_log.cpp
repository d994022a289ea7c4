/*
 * Copies the renderer's timings of a frame, adds them up and formats their averages as one log
 * line. Each drawn frame is added with its begin time, and taking the line divides the sums by the
 * frame count and starts a new period. Only the begin time of the last frame outlives a period.
 */
#include "studio/session/perf_log.h"

#include <algorithm>
#include <charconv>

#include "app/process/switches.h"
#include "renderer/renderer.h"

namespace {

// Uses to_chars because its output does not depend on the locale, so the decimal sign stays a
// point.
std::string oneDecimal(double v) {
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, 1).ptr;
    return std::string(text, end);
}

}  // namespace

bool perfLogEnabled() {
    const std::optional<std::string> value = switches::text("HALCYTE_PERF_LOG");
    // "1" and "100" turn the log on; "1000" is too long and "true" starts with another character.
    return value && !value->empty() && value->size() <= 3 && (*value)[0] == '1';
}

PerfFrameTimes lastFrameTimes(const Renderer& renderer) {
    const FrameDriverState& frame = renderer.frameState();
    PerfFrameTimes t;
    t.frameMs = frame.frameMs;
    t.presentMs = frame.gpuTimings.presentMs;
    // Frame and present time are filled in before this check, so they are reported even when the
    // other timings are not valid.
    if (!frame.gpuTimings.valid) return t;
    const GpuTimings& g = frame.gpuTimings;
    t.gpuTraceMs = g.traceMs;
    t.gpuDenoiseMs = g.denoisePostMs;
    t.gpuResolveMs = g.postMs;
    t.cpuRecordMs = g.cpuBeforeSubmitMs;
    t.submitWaitMs = g.submitWaitMs;
    return t;
}

void PerfAccumulator::add(const PerfFrameTimes& t, std::chrono::steady_clock::time_point frameBegin) {
    // A frame without valid GPU timings adds zeros but still counts, which lowers the averages.
    ++frames_;
    sums_.frameMs += t.frameMs;
    sums_.gpuTraceMs += t.gpuTraceMs;
    sums_.gpuDenoiseMs += t.gpuDenoiseMs;
    sums_.gpuResolveMs += t.gpuResolveMs;
    sums_.cpuRecordMs += t.cpuRecordMs;
    sums_.submitWaitMs += t.submitWaitMs;
    sums_.presentMs += t.presentMs;
    // Begins at 0, 16 and 50 ms give gaps of 16 and 34, so the maximum is 34. The very first frame
    // has no predecessor and adds no gap.
    if (lastBegin_)
        gapMaxMs_ = std::max(gapMaxMs_, std::chrono::duration<double, std::milli>(frameBegin - *lastBegin_).count());
    lastBegin_ = frameBegin;
}

std::string PerfAccumulator::takeLine() {
    // Also keeps the averages below from dividing by zero.
    if (frames_ == 0) return {};
    const double n = static_cast<double>(frames_);
    const std::string line = "PERF frames=" + oneDecimal(n) + " frame_ms=" + oneDecimal(sums_.frameMs / n) +
                             " gpu_trace_ms=" + oneDecimal(sums_.gpuTraceMs / n) +
                             " gpu_denoise_ms=" + oneDecimal(sums_.gpuDenoiseMs / n) +
                             " gpu_resolve_ms=" + oneDecimal(sums_.gpuResolveMs / n) +
                             " cpu_record_ms=" + oneDecimal(sums_.cpuRecordMs / n) +
                             " submit_wait_ms=" + oneDecimal(sums_.submitWaitMs / n) +
                             " present_ms=" + oneDecimal(sums_.presentMs / n) +
                             " frame_gap_max_ms=" + oneDecimal(gapMaxMs_);
    frames_ = 0;
    sums_ = PerfFrameTimes{};
    gapMaxMs_ = 0;
    return line;
}
