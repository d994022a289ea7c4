// The renderer's answers to the studio session: pacing, navigation and idle figures, the
// composition layer's fit and opacity, the last drawn camera, and the fault drill.

#include <algorithm>
#include <string>

#include "app/process/log_stream.h"
#include "platform/sgpu/device.h"
#include "renderer/renderer.h"

// With fewer than two bands the loop time stands. Otherwise band 0 reports the idle cost and every
// later band reports 0, so a banded frame is charged once.
double Renderer::pacingFrameTime(double loopMs) const {
    const BandState& bands = frame_.bands;
    if (bands.bandCount < 2) return loopMs;
    if (bands.bandIndex != 0) return 0.0;
    return bands.idleCostMs;
}

bool Renderer::recentlyNavigated(double ms) const {
    // Values at or below -1e300 mean the camera has not moved yet.
    const double last = frame_.quality.lastCameraMoveMs;
    return last > -1e300 && elapsedMs() - last < ms;
}

void Renderer::waitForFrameLatency(bool vsync, double recentFrameMs) {
    if (!core_.frameLatency || core_.presentCount == core_.latencyWaitPresent) return;
    // Recorded before the tests below, so a call that skips the wait still uses up this present's
    // one chance.
    core_.latencyWaitPresent = core_.presentCount;
    // Written as a negated comparison so that a NaN frame time also skips the wait.
    if (!vsync || !(recentFrameMs < 12.0)) return;
    core_.frameLatency->wait(100);
}

bool Renderer::hasVramHeadroom(std::uint64_t bytes) const {
    if (core_.localInfo.budget == 0) return true;
    // The first comparison guards the unsigned subtraction, which would wrap to a huge headroom
    // when usage exceeds the budget.
    return core_.localInfo.budget > core_.localInfo.currentUsage && core_.localInfo.budget - core_.localInfo.currentUsage >= bytes;
}

bool Renderer::idleDelayElapsed(double ms) const {
    return frame_.accumulation.idle && elapsedMs() - frame_.bands.idleStartMs >= ms;
}

std::optional<CameraState> Renderer::lastDrawnCamera() const {
    if (!frame_.hasLastCamera) return std::nullopt;
    return frame_.lastCamera;
}

void Renderer::clearPick() { clearSelection(); }

void Renderer::fitCompositionToWindow(int clientWidth, int clientHeight) {
    // Ignores empty client areas, such as a minimised window's, and keeps the last usable fit.
    if (!core_.composition || clientWidth <= 0 || clientHeight <= 0) return;
    core_.compositionFitWidth = clientWidth;
    core_.compositionFitHeight = clientHeight;
}

void Renderer::qaRemoveDevice(const char* phase) {
    log_stream::writeLine(std::string("QA FAULT device removed phase=") + phase);
    core_.device->removeDevice(sgpu::hr::DeviceRemoved, std::string("QA fault drill: ") + phase);
}

std::uint32_t Renderer::accumulatedSamples() const {
    // The count means nothing once the history is invalid, so it reads as 0.
    return frame_.accumulation.historyValid ? frame_.accumulation.sampleCount : 0;
}
