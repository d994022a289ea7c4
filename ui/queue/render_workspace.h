#pragma once
// The render workspace's records: whether the open scene is complete enough for a final
// render, the one-shot high-quality start request the studio loop takes, the running
// render's flags and figures, and the record of the current or last render a script
// started. UI thread only.

#include "app/records/render_job.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace render_queue {

// The scene's maps and textures are finished, so a final render may start. Completing the
// scene hands a held high-quality request back to the start request.
bool isSceneComplete();
void setSceneComplete(bool complete);
// The one wording of "the scene is not complete yet" that every waiting command shows.
std::string sceneStillFinishingText();

// One queue job that needs attention in the end-of-run summary.
struct QueueNotice {
    std::string jobName, message;
    std::filesystem::path logFile;
    bool notSaved = true;  // false: saved in another folder
};

// What runs now. The studio loop owns the in-studio render: it takes the start request,
// sets `highQualityActive` while it renders, polls `highQualityStopRequested`, reports
// its samples and ends the job with finishQueueJob (queue_run.h).
struct RenderQueueRunState {
    std::optional<RenderJobSpec> highQualityStartRequest;  // waits for the studio loop
    std::optional<RenderJobSpec> heldHighQualityRequest;   // waits for the scene to complete
    bool highQualityActive = false;
    bool highQualityStopRequested = false;  // cancel the running render
    bool highQualityStopAndSave = false;    // finish it now with what is traced
    std::uint32_t tracedSamples = 0, requestedSamples = 0;
    // Device losses the current high-quality render met (its job is restarted after the first).
    std::uint32_t gpuResetsThisRender = 0;
    // A background render child runs (see render_job_child.h) and how far it is, 0..1.
    bool backgroundChild = false;
    double childProgress = 0;
    // The queue run: whether one runs, jobs started and saved in it, its last image, the
    // jobs that need the user's attention, and Stop and save ending it after the current job.
    bool queueRunning = false;
    std::uint32_t jobsStartedThisRun = 0;
    std::uint64_t savedThisRun = 0;
    std::filesystem::path lastQueueImage;
    std::vector<QueueNotice> queueNotices;
    bool stopQueueAfterJob = false;
    bool closing = false;  // the studio closes and cancels its render
    // The render queue itself, the job being run or waited for, whether it renders in the
    // studio, whether the run waits for the complete scene or starts when nothing renders,
    // and the end-of-run summary still to be shown.
    std::vector<RenderQueueEntry> queue;
    std::uint64_t currentQueueIndex = 0;
    bool queueJobInStudio = false;
    bool queueWaitingForScene = false;
    bool pendingQueueStart = false;
    bool summaryPending = false;
};
RenderQueueRunState& renderRunState();

// A queue job's place in the running queue ("job 3/5"): the jobs started in this run (at
// least 1), and that plus the enabled jobs after `index` that are neither "Saved" nor
// "Rendering".
struct QueueJobPosition {
    std::uint32_t position = 1, count = 1;
};
QueueJobPosition queueJobPosition(std::uint64_t index);
// The request, moved out of its slot; empty when none waits.
std::optional<RenderJobSpec> takeHighQualityStartRequest();
// Keeps a request until the scene is complete (replacing one held before).
void holdHighQualityRender(RenderJobSpec job);
// A start request waits, or one is held for the scene.
bool highQualityRequestWaiting();
// Stop and save of the running high-quality render: only once a sample is traced; logs
// "RENDER STOP AND SAVE in-process samples=". False when nothing was asked.
bool requestHighQualityStopAndSave();

// The last finished final render: blue-green-red-alpha bytes, rows top first (may be
// empty), and the file it was saved to (empty when it could not be saved).
struct LastRenderImage {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
    std::filesystem::path file;
};
void setLastRenderImage(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> pixels,
                        const std::filesystem::path& file);
const LastRenderImage& lastRenderImage();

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
// Cancels whatever render runs; false when nothing runs.
bool cancelActiveRender();

// The background child's stop, installed by the child's owner while one runs.
void setBackgroundRenderStop(void (*stop)());

}  // namespace render_queue
