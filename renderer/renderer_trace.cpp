// The frame's trace dispatch: one dispatch of the whole trace grid, or, for a final frame
// expected to take long, bands of rows each submitted and waited for on its own (the HQ
// guard), with band heights that follow the measured cost per row.

#include <algorithm>
#include <chrono>

#include "renderer/frame_work.h"
#include "renderer/renderer.h"

void Renderer::traceInBands(FrameWork& w, const frame_contract::FrameConstants* constants) {
    using namespace frame_contract;
    BandState& bands = frame_.bands;
    const std::uint32_t traceWidth = w.quality.traceWidth, traceHeight = w.quality.traceHeight;
    const std::uint32_t groupsX = traceGroups(traceWidth), groupsY = traceGroups(traceHeight);
    KernelWords& words = w.bindings.words;
    if (!frame_bands::hqGuardBands(bands, w.hq, regionOn(), words, traceHeight)) {
        dispatchLogged(w.bindings.pipeline, groupsX, groupsY, 1);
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
        if (constants) updateConstantBuffer(frameConstantsBuffer_.get(), constants, sizeof *constants);
        dispatchLogged(w.bindings.pipeline, groupsX, groupsY, 1);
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
    }
    // The rest of the frame records on a fresh list with the whole-frame words.
    words.flags = keptFlags;
    words.from = 0;
    words.to = 0;
    w.bindings.apply(false);
    if (constants) updateConstantBuffer(frameConstantsBuffer_.get(), constants, sizeof *constants);
    frame_bands::logHqBands(bands, count, sum, worst, costAtStart, traceHeight, constants != nullptr);
}
