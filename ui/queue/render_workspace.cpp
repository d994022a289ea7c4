#include "ui/queue/render_workspace.h"

#include "app/process/log_stream.h"
#include "platform/os/process_identity.h"

namespace render_queue {
namespace {

bool g_sceneComplete = false;
void (*g_stopBackground)() = nullptr;

}  // namespace

bool isSceneComplete() { return g_sceneComplete; }
void setSceneComplete(bool complete) { g_sceneComplete = complete; }

RenderRunState& renderRunState() {
    static RenderRunState state;
    return state;
}

std::optional<RenderJobSpec> takeHighQualityStartRequest() {
    std::optional<RenderJobSpec> taken = std::move(renderRunState().highQualityStartRequest);
    renderRunState().highQualityStartRequest.reset();
    return taken;
}

ControlRenderStatus& controlRenderStatus() {
    static ControlRenderStatus status;
    return status;
}

RenderStatus renderStatusSnapshot(RenderStatus& status) {
    const RenderRunState& run = renderRunState();
    status.running = run.highQualityActive || run.backgroundChild || run.highQualityStartRequest.has_value();
    status.background = run.backgroundChild;
    status.heldForScene = false;
    status.fraction = 0;
    if (run.backgroundChild) {
        status.fraction = run.childProgress;
    } else if (run.highQualityActive && run.requestedSamples > 0) {
        status.fraction = std::min(1.0, static_cast<double>(run.tracedSamples) / run.requestedSamples);
    }
    status.completedSamples = run.tracedSamples;
    status.targetSamples = run.requestedSamples;
    return status;
}

RenderStatus renderStatusSnapshot() {
    RenderStatus status;
    return renderStatusSnapshot(status);
}

bool isRenderBusy() {
    const RenderRunState& run = renderRunState();
    return run.highQualityActive || run.backgroundChild;
}

void finishControlRender(bool saved, bool canceled, const std::u16string& message) {
    ControlRenderStatus& s = controlRenderStatus();
    if (!s.controlRenderActive) return;
    s.controlRenderActive = false;
    s.done = true;
    s.saved = saved;
    s.canceled = canceled;
    s.endTick = os_process::millisecondsSinceBoot();
    if (!saved && !canceled && s.error.empty()) s.error = message.empty() ? u"the render failed" : message;
    log_stream::writeLine("CONTROL RENDER END id=" + std::to_string(s.id) + " saved=" + (saved ? "1" : "0") +
                          " canceled=" + (canceled ? "1" : "0"));
}

void finishQueueJob(bool saved, bool canceled) {
    finishControlRender(saved, canceled, {});
    RenderRunState& run = renderRunState();
    run.highQualityActive = false;
    run.highQualityStopRequested = false;
}

bool cancelActiveRender() {
    RenderRunState& run = renderRunState();
    if (run.highQualityActive) {
        run.highQualityStopRequested = true;
        return true;
    }
    if (run.backgroundChild && g_stopBackground) {
        g_stopBackground();
        return true;
    }
    return false;
}

void setBackgroundRenderStop(void (*stop)()) { g_stopBackground = stop; }

}  // namespace render_queue
