#pragma once
// The render workspace's records: whether the open scene is complete enough for a final
// render, the one-shot high-quality start request the studio loop takes, the running
// render's flags and figures, and the record of the current or last render a script
// started. UI thread only.

#include "app/records/render_job.h"

#include <cstdint>
#include <optional>
#include <string>

namespace render_queue {

// The scene's maps and textures are finished, so a final render may start.
bool isSceneComplete();
void setSceneComplete(bool complete);

// What runs now. The studio loop owns the in-studio render: it takes the start request,
// sets `highQualityActive` while it renders, polls `highQualityStopRequested`, reports
// its samples and ends the job with finishQueueJob.
struct RenderRunState {
    std::optional<RenderJobSpec> highQualityStartRequest;  // waits for the studio loop
    bool highQualityActive = false;
    bool highQualityStopRequested = false;
    std::uint32_t tracedSamples = 0, requestedSamples = 0;
    // A background render child runs (see render_job_child.h) and how far it is, 0..1.
    bool backgroundChild = false;
    double childProgress = 0;
};
RenderRunState& renderRunState();
// The request, moved out of its slot; empty when none waits.
std::optional<RenderJobSpec> takeHighQualityStartRequest();

// The current or last render started through the control channel.
struct ControlRenderStatus {
    std::uint64_t id = 0;  // raised for each started control render; 0 before the first
    bool controlRenderActive = false, done = false, saved = false, canceled = false;
    bool reportsToControl = false;  // results go to this record, not to dialogs
    bool child = false;             // the render runs in a child process
    std::u16string requested, file, error, note;
    std::uint32_t samples = 0;
    std::uint64_t startTick = 0, endTick = 0;  // ms since boot; 0 when not set
};
ControlRenderStatus& controlRenderStatus();

// How far the running final render is.
struct RenderStatus {
    bool running = false, background = false, heldForScene = false;
    double fraction = 0;
    std::uint32_t completedSamples = 0, targetSamples = 0;
};
RenderStatus renderStatusSnapshot(RenderStatus& status);
RenderStatus renderStatusSnapshot();

// A final render runs in the studio or in a child.
bool isRenderBusy();
// Ends the control render, when one is active: done, the outcome, the end tick, and
// "the render failed" (or `message`) as the error of a render neither saved nor canceled.
void finishControlRender(bool saved, bool canceled, const std::u16string& message);
// Ends an in-studio job with its outcome.
void finishQueueJob(bool saved, bool canceled);
// Cancels whatever render runs; false when nothing runs.
bool cancelActiveRender();

// The background child's stop, installed by the child's owner while one runs.
void setBackgroundRenderStop(void (*stop)());

}  // namespace render_queue
