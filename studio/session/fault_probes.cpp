/*
 * Lets a test run lose the GPU device at a chosen phase: each probe asks whether its phase is
 * requested, and one helper notes the removal before causing it.
 */
#include "studio/session/fault_probes.h"

#include "gpu/qa_faults.h"
#include "renderer/renderer.h"
#include "studio/session/state.h"

namespace {

void removeDevice(Renderer& renderer, const char* phase) {
    gpu::noteQaFaultRemoval();
    renderer.qaRemoveDevice(phase);
}

}  // namespace

void probeDrawnFrameFaults(Renderer& renderer, bool highQuality, std::uint64_t framesDrawn,
                           std::uint64_t& navigateFrame, std::chrono::steady_clock::time_point now) {
    if (highQuality && renderer.accumulatedSamples() >= 8 && gpu::qaFaultRequested("hq")) {
        removeDevice(renderer, "hq");
        return;
    }
    if (!gpu::qaFaultRequested("navigate")) return;
    // The session loop counts the frame before calling this, so 0 can mean unset; a start at frame
    // 5 allows removal from frame 25.
    if (navigateFrame == 0) {
        navigateFrame = framesDrawn;
        session_state::startDemoOrbit(now);
        return;
    }
    if (framesDrawn >= navigateFrame + 20 && session_state::demoOrbit().running) removeDevice(renderer, "navigate");
}

void probeIdleFault(Renderer& renderer) {
    if (gpu::qaFaultRequested("idle")) removeDevice(renderer, "idle");
}
