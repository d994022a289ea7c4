// The frame's trace dispatch: one dispatch of the whole trace grid, or, for a final frame
// expected to take long, bands of rows each submitted and waited for on its own (the HQ
// guard), with band heights that follow the measured cost per row.

#include <algorithm>
#include <chrono>

#include "renderer/frame/work.h"
#include "renderer/renderer.h"

namespace {

// The groups that hold the pixels of the range words: those the trace kernels do not skip.
sgpu::GroupBox rangeGroups(std::uint32_t from, std::uint32_t to) {
    using namespace frame_contract;
    sgpu::GroupBox box;
    box.begin[0] = cornerX(from) / kTraceGroupSize;
    box.begin[1] = cornerY(from) / kTraceGroupSize;
    box.end[0] = traceGroups(cornerX(to));
    box.end[1] = traceGroups(cornerY(to));
    box.end[2] = 1;
    return box;
}

}  // namespace

// A trace limited to a pixel range (a band, an idle band, a region) runs only the groups of
// that range: the kernels would skip the others whole, and the device then spreads the
// range's own groups over its threads.
void Renderer::dispatchRange(sgpu::PipelineState* pipeline, std::uint32_t groupsX, std::uint32_t groupsY,
                             const KernelWords& words) {
    using namespace frame_contract;
    if (frame_.commandLog)
        logCommand("dispatch " + kernelName(pipeline) + " " + std::to_string(groupsX) + "x" + std::to_string(groupsY) +
                   "x1 range " + std::to_string(cornerX(words.from)) + "," + std::to_string(cornerY(words.from)) + "-" +
                   std::to_string(cornerX(words.to)) + "," + std::to_string(cornerY(words.to)));
    core_.list->dispatchGroups(groupsX, groupsY, 1, rangeGroups(words.from, words.to));
}

void Renderer::traceInBands(FrameWork& w, const frame_contract::FrameConstants* constants) {
    using namespace frame_contract;
    BandState& bands = frame_.bands;
    const std::uint32_t traceWidth = w.quality.traceWidth, traceHeight = w.quality.traceHeight;
    const std::uint32_t groupsX = traceGroups(traceWidth), groupsY = traceGroups(traceHeight);
    KernelWords& words = w.bindings.words;
    if (!frame_bands::hqGuardBands(bands, w.hq, regionOn(), words, traceHeight)) {
        if (words.flags & kPixelRange) dispatchRange(w.bindings.pipeline, groupsX, groupsY, words);
        else dispatchLogged(w.bindings.pipeline, groupsX, groupsY, 1);
        return;
    }
    // Banded: what is recorded so far runs first.
    bands.banded = true;
    const std::uint32_t keptFlags = words.flags;
    const double costAtStart = bands.hqRowCostMs;
    logCommand("submit");
    submitAndWait();
    resetCommandList();
    std::uint32_t count = 0;
    double sum = 0, worst = 0;
    for (std::uint32_t first = 0; first < traceHeight;) {
        const std::uint32_t rows = std::min(frame_bands::hqBandHeight(bands, traceHeight), traceHeight - first);
        const std::uint32_t end = first + rows;
        words.flags = keptFlags | kPixelRange;
        words.from = packPixelCorner(0, first);
        words.to = packPixelCorner(traceWidth, end);
        w.bindings.apply(false);
        if (constants) updateConstantBuffer(frame_.frameConstantsBuffer.get(), constants, sizeof *constants);
        dispatchRange(w.bindings.pipeline, groupsX, groupsY, words);
        const auto t0 = now();
        logCommand("submit band " + std::to_string(first) + "-" + std::to_string(end));
        submitAndWait();
        const auto t1 = now();
        resetCommandList();
        const double bandMs = std::chrono::duration<double, std::milli>(t1 - t0).count();
        frame_bands::noteHqBand(bands, bandMs, rows);
        worst = std::max(worst, bandMs);
        sum += bandMs;
        ++count;
        first = end;
        if (frame_.bandProgress && !constants && end < traceHeight) frame_.bandProgress(static_cast<double>(end) / traceHeight);
    }
    // The rest of the frame records on a fresh list with the whole-frame words.
    words.flags = keptFlags;
    words.from = 0;
    words.to = 0;
    w.bindings.apply(false);
    if (constants) updateConstantBuffer(frame_.frameConstantsBuffer.get(), constants, sizeof *constants);
    frame_bands::logHqBands(bands, count, sum, worst, costAtStart, traceHeight, constants != nullptr);
}
