/*
 * Holds the running job's slot, empty when none runs, and the queue server's record, and works out
 * overall progress.
 */
#include "ui/queue/render_job_state.h"

#include <algorithm>

namespace render_queue {

std::optional<RenderJobChild>& activeRenderChild() {
    static std::optional<RenderJobChild> slot;
    return slot;
}

QueueServer& queueServer() {
    static QueueServer server;
    return server;
}

double renderJobProgress() {
    const std::optional<RenderJobChild>& slot = activeRenderChild();
    if (!slot) return 0;
    const RenderJobOutput& out = slot->lines;
    if (!slot->isSequence) return out.progress;
    if (out.frameCount == 0) return 0;
    if (out.encodingVideo) return 0.999;
    // With 10 frames, currentFrame 3 and half of the next one done, this gives 0.35.
    return std::min(1.0, (out.currentFrame + out.progress) / out.frameCount);
}

}  // namespace render_queue
