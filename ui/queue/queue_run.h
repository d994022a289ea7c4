#pragma once
// A run of the render queue: Start's checks of the queued outputs, each job started in the
// studio or in a child process, a job that cannot start marked failed while the run goes on,
// the next job after each end, and the end-of-run summary. The studio installs the hooks
// that reach its windows and renderer. UI thread only.

#include "app/records/render_job.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace render_queue {

struct QueueRunHooks {
    std::function<bool(const RenderQueueEntry&)> needsBatchRenderer;
    // Starts a job in a child process; throws a runtime error with one sentence.
    std::function<void(const RenderQueueEntry&, std::uint64_t)> startChild;
    std::function<void()> refreshPanel;
    std::function<void(const std::string&)> statusMessage;
    // A box: caption, text, and whether it is an error (else a warning).
    std::function<void(const std::string&, const std::string&, bool)> messageBox;
    std::function<void()> stopQueueServer;
    std::function<void()> restoreCamera;
};
void setQueueRunHooks(QueueRunHooks hooks);

// What Start does with the queued outputs that exist already: each pending enabled job that
// does not overwrite gets a numbered name, unless one of them cannot (an animation, or no
// free number): then `blocked` names it and nothing is renamed.
struct QueueOutputsPlan {
    std::vector<std::pair<std::size_t, std::filesystem::path>> numbered;
    std::filesystem::path blocked;
};
QueueOutputsPlan planExistingQueueOutputs(const std::vector<RenderQueueEntry>& queue);

enum class QueueStart { Started, NothingToRun, NoEnabledJob, OutputExists, Canceled };
// Starts a run of the queue when it holds a job that is not saved: the existing outputs are
// numbered, every pending job reads "Ready" (or "Skipped" when unchecked) and the first
// runs. `confirmFolders` asks the folders question (false cancels). NothingToRun: the
// queue is empty or every job is saved.
QueueStart startQueueRun(const std::function<bool()>& confirmFolders);

// A project's queue becomes the studio's: jobs without a status read "Ready". Nothing while a
// run goes on.
void takeProjectQueue(std::vector<RenderQueueEntry> queue);

// Runs the first enabled job that is not saved from `index` on; past the end the run ends.
void runQueueJob(std::uint64_t index);
// The job at `index` ended: its status, then the next job unless it was canceled or Stop and
// save ends the run after it.
void queueJobEnded(std::uint64_t index, bool saved, bool canceled);
// Ends an in-studio render with its outcome (the render's device-loss count starts again);
// an in-studio queue job then ends like a child's.
void finishQueueJob(bool saved, bool canceled);
// A job that did not render: "Failed", an issue for the summary, and the run goes on.
void failQueueJob(std::uint64_t index, const std::string& message);

// Starts the queue that waited for another render to end (an animation queued to start while
// it ran): nothing while something renders or when every enabled job is saved.
void startWaitingQueueJob();

// Runs a canceled animation's job again with "resume" set in its sequence file, so that the
// batch renderer keeps the frames already on disk; a status message says why it cannot.
void resumeAnimationJob(const std::filesystem::path& sequence);

// "Render queue finished: 4 saved, 1 failed." and the box text with each job's issue.
struct QueueSummary {
    std::string text, boxText, logLine;
    std::size_t failed = 0, fallback = 0;
};
QueueSummary queueSummary();
// Logs the summary and shows it (a box when some jobs need attention); clears the run's
// counters and issues.
void showQueueSummary();

// The running queue job's row reads "Rendering 40%" (the panel is refreshed).
void showQueueJobProgress(std::uint64_t index, double fraction);

// "Render queue  (4 of 5 enabled)".
std::string queueHeaderText(const std::vector<RenderQueueEntry>& queue);

}  // namespace render_queue
