/*
 * Holds the processor-side decisions and arithmetic of the correction. After an evaluation
 * rrEnergyAfterEvaluation settles whether the passes run and with what reset, and
 * makeRrEnergyConstants turns that, the settings and the countdown into root constants.
 * RrEnergyState carries the countdown and the pending reset between frames.
 */
#include "renderer/passes/rr_energy.h"

#include <algorithm>

bool sameRrEnergySettings(const RrEnergySettings& a, const RrEnergySettings& b) {
    return a.enabled == b.enabled && a.gridWidth == b.gridWidth && a.gridHeight == b.gridHeight && a.alpha == b.alpha &&
           a.fixedFactor == b.fixedFactor && a.maximum == b.maximum && a.depthMatch == b.depthMatch;
}

rr_energy::Constants makeRrEnergyConstants(const RrEnergySettings& s, std::uint32_t traceWidth, std::uint32_t traceHeight,
                                           std::uint32_t outputWidth, std::uint32_t outputHeight, bool reset,
                                           std::uint32_t countdown, float gainInUse) {
    rr_energy::Constants c{};
    c.traceWidth = traceWidth;
    c.traceHeight = traceHeight;
    c.outputWidth = outputWidth;
    c.outputHeight = outputHeight;
    c.gridWidth = std::clamp(s.gridWidth, 1u, rr_energy::kMaxGridWidth);
    c.gridHeight = std::clamp(s.gridHeight, 1u, rr_energy::kMaxGridHeight);
    c.reset = reset ? 1u : 0u;
    // A countdown of 6 gives 0.5; anything above 12 is held at 1.
    c.blend = static_cast<float>(std::min(countdown, kRrEnergyBlendFrames)) / static_cast<float>(kRrEnergyBlendFrames);
    c.alpha = s.alpha;
    c.steady = s.fixedFactor;
    c.maxScale = s.maximum;
    // A NaN gain would pass std::clamp: it is taken as 1.
    c.gain = s.depthMatch && gainInUse == gainInUse ? std::clamp(gainInUse, 0.5f, 4.0f) : 1.0f;
    return c;
}

bool rrEnergyAfterEvaluation(RrEnergyState& s, const RrEnergyFrame& f, bool& reset) {
    reset = false;
    // The countdown survives only undisturbed, evaluated frames under restHold; any motion or
    // reset ends it.
    if (!(s.restHold && f.evaluated && !f.moved && !f.softReset && !f.evaluationReset)) s.countdown = 0;
    if (!f.wanted) {
        // Frames skipped under restHold leave the passes' history stale, so the next recorded
        // frame has to reset it.
        if (s.restHold) s.resetPending = true;
        return false;
    }
    if (s.restHold && s.countdown == 0) {
        s.resetPending = true;
        return false;
    }
    reset = f.evaluationReset || s.resetPending;
    s.resetPending = false;
    return true;
}

void rrEnergyCellSums(const float* cells, double& x, double& y) {
    x = y = 0;
    for (std::uint32_t i = 0; i < rr_energy::kCells; ++i) {
        // Cells are four floats apart; the last two are not summed.
        x += cells[i * 4];
        y += cells[i * 4 + 1];
    }
}
