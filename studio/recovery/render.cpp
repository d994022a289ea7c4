/*
 * Decides what becomes of a high-quality render when the GPU device is lost under it.
 * gpuRenderRetryOnce takes the render's job at capture time, and
 * recoverBackgroundRenderAfterGpuReset later queues it again or ends it in the reopened session.
 * Both work on the shared queue run state, whose reset counter limits a render to one restart
 * while the rule is on. If the scene is not reopened, abandonRecoveredRender closes the job
 * instead.
 */
#include "studio/recovery/render.h"

#include <cstdlib>
#include <string>

#include "app/process/log_stream.h"
#include "platform/os/utf8_text.h"
#include "studio/session/open_failure.h"
#include "studio/session/shell.h"
#include "ui/queue/render_job_child.h"
#include "ui/queue/queue_run.h"
#include "ui/queue/render_workspace.h"

namespace {

bool retryOnceRuleHolds() {
    // Read once per process, so changing the variable later has no effect.
    static const bool holds = gpuRenderRetryOnceRule(std::getenv("HALCYTE_GPU_RENDER_RETRY_ONCE"));
    return holds;
}

}  // namespace

// An unset or empty variable and "1" keep the rule on; "0" and "0ff" turn it off.
bool gpuRenderRetryOnceRule(const char* value) { return !(value && value[0] == '0'); }

GpuRenderRecovery gpuRenderRetryOnce(const RenderJobSpec* running) {
    const render_queue::RenderQueueRunState& run = render_queue::renderRunState();
    GpuRenderRecovery out;
    out.backgroundRender = run.backgroundChild;
    // The index is kept only for a queue job that still exists; otherwise the record's default
    // stays.
    if (run.queueJobInStudio && run.currentQueueIndex < run.queue.size()) out.queueIndex = run.currentQueueIndex;
    if (!running) return out;
    // The first loss finds the counter at 0 and keeps the job; the restart raises it to 1, so a
    // second loss gives the render up.
    if (run.gpuResetsThisRender > 0 && retryOnceRuleHolds()) {
        out.resetTwice = true;
        return out;
    }
    out.job = *running;
    return out;
}

bool renderKeptForRecovery(const GpuRenderRecovery& render) { return render.job.has_value() || render.resetTwice; }

void recoverBackgroundRenderAfterGpuReset(const GpuRenderRecovery& render, StudioShell& shell) {
    render_queue::RenderQueueRunState& run = render_queue::renderRunState();
    const std::string index = std::to_string(render.queueIndex);
    // Independent of the high-quality render: a background child can be picked up again with or
    // without one.
    if (render.backgroundRender && render_queue::resumeRenderJobChildPolling())
        log_stream::writeLine("GPU RECOVERY background render kept index=" + index);
    if (render.resetTwice) {
        log_stream::writeLine(
            "GPU RECOVERY high-quality render not restarted (the GPU reset twice during it) queue_index=" + index);
        // A script waiting for the render learns why it ended.
        render_queue::finishControlRender(
            false, false, utf8_text::toUtf16(std::string(kRenderResetTwiceText), utf8_text::Repair::eachSequence));
        // Back to zero, so the next render has its own restart.
        run.gpuResetsThisRender = 0;
        shell.setStatusActivity("", -1);
        if (render.queueIndex < run.queue.size()) {
            // The queue job fails and the run goes on with the next one.
            run.queueRunning = true;
            run.queueJobInStudio = true;
            run.currentQueueIndex = render.queueIndex;
            render_queue::failQueueJob(render.queueIndex, std::string(kRenderResetTwiceText));
        }
        if (errorDialogsSuppressed()) return;
        shell.showWarning("High-quality render", std::string(kRenderResetTwiceText));
        return;
    }
    if (!render.job) return;
    ++run.gpuResetsThisRender;
    if (render.queueIndex < run.queue.size()) {
        run.queueRunning = true;
        run.queueJobInStudio = true;
        run.currentQueueIndex = render.queueIndex;
        run.queue[render.queueIndex].status = "Rendering";
    }
    // HighQualityRender::takeRequests picks this up in a later frame and starts the render again
    // from its first sample.
    run.highQualityStartRequest = *render.job;
    log_stream::writeLine("GPU RECOVERY high-quality render restarted queue_index=" + index);
}

void abandonRecoveredRender(const GpuRenderRecovery& render) {
    // Without a kept render there is no job to close here, because HighQualityRender's destructor
    // has already finished it.
    if (!renderKeptForRecovery(render)) return;
    log_stream::writeLine("GPU RECOVERY high-quality render abandoned (the scene is not reopened)");
    render_queue::finishQueueJob(false, true);
}
