/*
 * Keeps the render state that the studio loop, the queue and the control channel share, and offers
 * small steps on it. A high-quality request is either held until the scene is complete or waits in
 * the start slot; setSceneComplete moves it from the first to the second, and
 * takeHighQualityStartRequest empties the second. Stopping a render in the studio only sets flags
 * that its loop has to poll, while a background child is stopped through an installed callback.
 * There are no locks, so all calls belong on one thread.
 */
#include "ui/queue/render_workspace.h"

#include "app/process/log_stream.h"
#include "platform/os/process_identity.h"

#include <algorithm>

namespace render_queue {
namespace {

bool g_sceneComplete = false;
void (*g_stopBackground)() = nullptr;
LastRenderImage g_lastRender;

}  // namespace

bool isSceneComplete() { return g_sceneComplete; }
std::string sceneStillFinishingText() {
    return "Halcyte is still finishing this scene (normal / roughness maps, reflections, textures): the final render "
           "starts when it is complete.";
}
void setSceneComplete(bool complete) {
    g_sceneComplete = complete;
    RenderQueueRunState& run = renderRunState();
    // Marking the scene incomplete leaves a held request where it is; only completion releases it.
    if (!complete || !run.heldHighQualityRequest) return;
    run.highQualityStartRequest = std::move(run.heldHighQualityRequest);
    // A moved-from optional still counts as holding a value, so without the reset the request
    // would appear to be waiting still and be released a second time.
    run.heldHighQualityRequest.reset();
    log_stream::writeLine("HQ REQUEST released scene_complete=1");
}

RenderQueueRunState& renderRunState() {
    static RenderQueueRunState state;
    return state;
}

std::optional<RenderJobSpec> takeHighQualityStartRequest() {
    std::optional<RenderJobSpec> taken = std::move(renderRunState().highQualityStartRequest);
    // The reset is needed here too: moving out alone would leave the slot filled, and the next
    // call would return an emptied job.
    renderRunState().highQualityStartRequest.reset();
    return taken;
}

void holdHighQualityRender(RenderJobSpec job) {
    renderRunState().heldHighQualityRequest = std::move(job);
    log_stream::writeLine("HQ REQUEST held until the scene is complete");
}

bool highQualityRequestWaiting() {
    const RenderQueueRunState& run = renderRunState();
    return run.highQualityStartRequest.has_value() || run.heldHighQualityRequest.has_value();
}

bool requestHighQualityStopAndSave() {
    RenderQueueRunState& run = renderRunState();
    // Before the first sample there is no picture to save, so the request is refused and no flag
    // is set.
    if (!run.highQualityActive || run.tracedSamples == 0) return false;
    run.highQualityStopAndSave = true;
    log_stream::writeLine("RENDER STOP AND SAVE in-process samples=" + std::to_string(run.tracedSamples));
    return true;
}

void setLastRenderImage(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> pixels,
                        const std::filesystem::path& file) {
    LastRenderImage& last = g_lastRender;
    last.width = width;
    last.height = height;
    // Moved rather than copied, as a full image can be large; the previous image is released.
    last.pixels = std::move(pixels);
    last.file = file;
}

const LastRenderImage& lastRenderImage() { return g_lastRender; }

ControlRenderStatus& controlRenderStatus() {
    static ControlRenderStatus status;
    return status;
}

RenderStatus renderStatusSnapshot(RenderStatus& status) {
    const RenderQueueRunState& run = renderRunState();
    // A waiting or held request counts as running here, with a fraction of 0, while isRenderBusy
    // counts only renders that have begun.
    status.running = run.highQualityActive || run.backgroundChild || highQualityRequestWaiting();
    status.background = run.backgroundChild;
    status.heldForScene = run.heldHighQualityRequest.has_value();
    status.fraction = 0;
    // A background child reports its own fraction; the studio render's comes from its samples, so
    // 64 of 256 gives 0.25. The test for requestedSamples avoids a division by zero, and min caps
    // extra samples at 1.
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
    const RenderQueueRunState& run = renderRunState();
    return run.highQualityActive || run.backgroundChild;
}

void finishControlRender(bool saved, bool canceled, const std::u16string& message) {
    ControlRenderStatus& s = controlRenderStatus();
    // Only the first end counts. A second call finds the flag cleared and cannot overwrite the
    // outcome or the end tick.
    if (!s.controlRenderActive) return;
    s.controlRenderActive = false;
    s.done = true;
    s.saved = saved;
    s.canceled = canceled;
    s.endTick = os_process::millisecondsSinceBoot();
    // An error recorded earlier is kept, being closer to the cause than the final message.
    if (!saved && !canceled && s.error.empty()) s.error = message.empty() ? u"the render failed" : message;
    log_stream::writeLine("CONTROL RENDER END id=" + std::to_string(s.id) + " saved=" + (saved ? "1" : "0") +
                          " canceled=" + (canceled ? "1" : "0"));
}

bool cancelActiveRender() {
    RenderQueueRunState& run = renderRunState();
    if (run.highQualityActive) {
        // Only raises the flag; the render goes on until the studio loop sees it, so true means
        // asked, not ended. A request that is still waiting or held is not touched.
        run.highQualityStopRequested = true;
        return true;
    }
    if (run.backgroundChild && g_stopBackground) {
        g_stopBackground();
        return true;
    }
    return false;
}

// A null pointer takes the callback out, after which cancelActiveRender returns false for a
// background child.
void setBackgroundRenderStop(void (*stop)()) { g_stopBackground = stop; }

QueueJobPosition queueJobPosition(std::uint64_t index) {
    const RenderQueueRunState& run = renderRunState();
    QueueJobPosition p;
    // At least 1, so that a position asked for before any job has started does not read "job 0".
    p.position = std::max<std::uint32_t>(run.jobsStartedThisRun, 1);
    std::uint32_t remaining = 0;
    // An index at or past the end starts the loop at the end, so nothing is counted and index + 1
    // cannot wrap round. With 3 jobs started, index 2 and two enabled, unsaved jobs after it, the
    // result is 3 of 5; with one of them disabled it is 3 of 4.
    for (std::uint64_t i = index < run.queue.size() ? index + 1 : run.queue.size(); i < run.queue.size(); ++i) {
        const RenderQueueEntry& e = run.queue[i];
        if (e.enabled && e.status != "Saved" && e.status != "Rendering") ++remaining;
    }
    p.count = p.position + remaining;
    return p;
}

}  // namespace render_queue
