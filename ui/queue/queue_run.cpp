/*
 * Drives the render queue from one job to the next over the shared state of renderRunState(). A
 * start function sets queueRunning and enters runFrom, which passes over disabled and saved jobs
 * and hands the next one to a child process or, as a start request, to the studio. The job's end
 * comes back through queueJobEnded or finishQueueJob into endJob, which either stops the run or
 * enters runFrom again with the next index. When no job is left, the run ends with a summary of
 * what was saved and what went wrong. setQueueRunHooks has to come first, since it connects both
 * the shell's hooks and the callbacks that report a job's end.
 */
#include "ui/queue/queue_run.h"

#include "app/process/log_stream.h"
#include "ui/queue/high_quality_job.h"
#include "ui/queue/kept_frames.h"
#include "ui/queue/queue_outputs.h"
#include "ui/queue/queue_pump.h"
#include "ui/queue/render_job_finish.h"
#include "ui/queue/render_job_host.h"
#include "ui/queue/render_job_state.h"
#include "ui/queue/render_progress_window.h"
#include "ui/queue/render_workspace.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <system_error>

namespace render_queue {
namespace {

namespace fs = std::filesystem;

QueueRunHooks g_hooks;

// A "Failed" or "Skipped" job still counts as pending once enabled, so a later start tries it
// again.
bool pending(const RenderQueueEntry& e) { return e.enabled && e.status != "Saved"; }

// symlink_status looks at the link itself, so a link whose target is gone still counts as an
// existing output. A path that cannot be queried counts as absent.
bool existsOnDisk(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

void refreshPanel() {
    if (g_hooks.refreshPanel) g_hooks.refreshPanel();
}
void statusMessage(const std::string& text) {
    if (g_hooks.statusMessage) g_hooks.statusMessage(text);
}

// notSaved separates the two kinds of notice: true is a job without an image, false an image saved
// in another folder. queueSummary counts and words them by this flag.
void addIssue(const std::string& job, const std::string& message, const fs::path& log, bool notSaved) {
    renderRunState().queueNotices.push_back({job, message, log, notSaved});
}

// The end of a run's summary: shown now, or, from inside an in-studio render's completion,
// left pending for the pump, which shows it on a later turn of the message loop, once the
// render has shown its own result card and status line.
void summarise(bool later) {
    if (later) {
        renderRunState().summaryPending = true;
        if (postToQueuePump(kShowQueueSummaryMessage)) return;
    }
    // Also reached when the post fails, so the summary is shown early rather than lost;
    // showQueueSummary clears the pending flag again.
    showQueueSummary();
}

// Declared ahead because failJob and endJob continue the run through it, while it calls failJob
// itself for a job that cannot start.
void runFrom(std::uint64_t index, bool summaryLater);

// A failed job does not stop the run: it leaves a notice for the summary and the next job starts
// from here. Several refused jobs in a row therefore nest, one runFrom inside the other.
void failJob(std::uint64_t index, const std::string& message, bool summaryLater) {
    RenderQueueRunState& run = renderRunState();
    if (index >= run.queue.size()) return;
    RenderQueueEntry& e = run.queue[index];
    e.status = "Failed";
    addIssue(e.name, message, {}, true);
    log_stream::writeLine("RENDER QUEUE FAILED index=" + std::to_string(index) + " reason=" + log_stream::escapeValue(message));
    statusMessage(message);
    runFrom(index + 1, summaryLater);
}

void endJob(std::uint64_t index, bool saved, bool canceled, bool summaryLater) {
    RenderQueueRunState& run = renderRunState();
    run.queueJobInStudio = false;
    // A saved image wins over a cancel. A canceled job goes back to "Ready", so the next start
    // renders it again. The status is set even when no queue is running.
    if (index < run.queue.size()) run.queue[index].status = saved ? "Saved" : canceled ? "Ready" : "Failed";
    if (!run.queueRunning) return;
    // Cancel and "stop after this job" both end the run here, but a cancel shows no summary.
    if (canceled || run.stopQueueAfterJob) {
        run.queueRunning = false;
        if (g_hooks.restoreCamera) g_hooks.restoreCamera();
        if (g_hooks.stopQueueServer) g_hooks.stopQueueServer();
        // Must come before summarise, which may set the flag again for the pump.
        run.summaryPending = false;
        refreshPanel();
        if (!canceled) summarise(summaryLater);
        return;
    }
    runFrom(index + 1, summaryLater);
}

}  // namespace

// Besides keeping the shell's hooks, this gives the job host its way back into the queue, so the
// code that runs a job can report its progress and end through plain callbacks.
void setQueueRunHooks(QueueRunHooks hooks) {
    g_hooks = std::move(hooks);
    renderJobHost().queueJobEnded = &queueJobEnded;
    renderJobHost().queueJobProgress = &showQueueJobProgress;
    renderJobHost().resumeAnimation = &resumeAnimationJob;
    renderJobHost().startWaitingQueue = &startWaitingQueueJob;
    renderJobHost().showQueueSummary = &showQueueSummary;
}

// Works on a copy and changes nothing in the queue. The result is either a new name for each
// clashing job or, if one clash cannot be solved, only the blocked path; the caller can so apply
// all of it or none.
QueueOutputsPlan planExistingQueueOutputs(const std::vector<RenderQueueEntry>& queue) {
    QueueOutputsPlan plan;
    // Numbered names taken by earlier jobs of this plan count as taken for later ones.
    std::vector<RenderQueueEntry> planned = queue;
    for (std::size_t i = 0; i < planned.size(); ++i) {
        const RenderQueueEntry& e = planned[i];
        if (!pending(e) || e.job.overwrite || !existsOnDisk(e.job.output)) continue;
        // An animation's output is never renumbered, so an existing one blocks the start unless
        // its job may overwrite.
        const fs::path numbered = e.sequencePath.empty() ? numberedOutputPath(e.job.output, planned, i) : e.job.output;
        // An unchanged path means that no other name was found. Names already planned are dropped,
        // so a blocked start renames nothing.
        if (numbered == e.job.output) {
            plan.numbered.clear();
            plan.blocked = e.job.output;
            return plan;
        }
        plan.numbered.emplace_back(i, numbered);
        planned[i].job.output = numbered;
    }
    return plan;
}

QueueStart startQueueRun(const std::function<bool()>& confirmFolders) {
    RenderQueueRunState& run = renderRunState();
    std::vector<RenderQueueEntry>& queue = run.queue;
    bool unsaved = false, anyEnabled = false;
    for (const RenderQueueEntry& e : queue) {
        // Unchecked jobs count as unsaved too, which is how a queue with nothing checked gets its
        // own message below instead of NothingToRun.
        unsaved = unsaved || e.status != "Saved";
        anyEnabled = anyEnabled || e.enabled;
    }
    if (!unsaved) return QueueStart::NothingToRun;
    run.stopQueueAfterJob = false;
    run.summaryPending = false;
    run.queueNotices.clear();
    run.savedThisRun = 0;
    if (!anyEnabled) {
        statusMessage("Every queued job is unchecked: check at least one job to start the queue.");
        return QueueStart::NoEnabledJob;
    }
    // Asked before outputs or statuses change, so a refusal leaves the jobs as they were.
    if (confirmFolders && !confirmFolders()) return QueueStart::Canceled;

    const QueueOutputsPlan plan = planExistingQueueOutputs(queue);
    if (!plan.blocked.empty()) {
        log_stream::writeLine("RENDER QUEUE EXISTS file=" + plan.blocked.string() + " numbered=" + plan.blocked.string());
        if (g_hooks.messageBox) {
            g_hooks.messageBox("Render queue",
                               "A queued output already exists:\n" + plan.blocked.string() +
                                   "\n\nTick \"Overwrite existing file\" for that job, or remove it and enqueue it "
                                   "with another output.",
                               false);
        }
        return QueueStart::OutputExists;
    }
    for (const auto& [index, path] : plan.numbered) {
        log_stream::writeLine("RENDER QUEUE EXISTS file=" + queue[index].job.output.string() + " numbered=" + path.string());
        queue[index].job.output = path;
    }
    if (!plan.numbered.empty()) {
        const std::size_t n = plan.numbered.size();
        statusMessage(n == 1 ? "1 queued image already existed: it is saved under a numbered name (_001...)."
                             : std::to_string(n) +
                                   " queued images already existed: they are saved under numbered names (_001...).");
    }
    // "Failed" and "Skipped" jobs become "Ready" again when checked; saved ones keep their status
    // and are passed over.
    for (RenderQueueEntry& e : queue) {
        if (e.status != "Saved") e.status = e.enabled ? "Ready" : "Skipped";
    }
    // Set before the first job is run: if every job is refused at once, runFrom reaches the end
    // inside this call and shows the summary only if the queue was marked as running. Started is
    // returned in that case too.
    run.queueRunning = true;
    run.jobsStartedThisRun = 0;
    runQueueJob(0);
    return QueueStart::Started;
}

void startWaitingQueueJob() {
    RenderQueueRunState& run = renderRunState();
    // The request is used up even when the test below turns it down, so it cannot start a queue at
    // some later moment.
    run.pendingQueueStart = false;
    if (run.queueRunning || activeRenderChild() || run.queueJobInStudio || run.highQualityActive) return;
    std::size_t index = 0;
    while (index < run.queue.size() && !(run.queue[index].enabled && run.queue[index].status != "Saved")) ++index;
    if (index == run.queue.size()) return;
    log_stream::writeLine("RENDER QUEUE START waiting job");
    run.queueRunning = true;
    run.jobsStartedThisRun = 0;
    runQueueJob(index);
}

void resumeAnimationJob(const fs::path& sequence) {
    RenderQueueRunState& run = renderRunState();
    std::vector<RenderQueueEntry>& queue = run.queue;
    // Paths are compared exactly as written, without normalising, so the caller must pass the path
    // the entry holds.
    std::size_t index = 0;
    while (index < queue.size() && queue[index].sequencePath.native() != sequence.native()) ++index;
    if (index == queue.size()) {
        statusMessage("That animation is no longer in the render queue: render it again.");
        return;
    }
    if (run.queueRunning || activeRenderChild() || run.highQualityActive || run.queueJobInStudio) {
        statusMessage("A render is running: resume the animation when it ends.");
        return;
    }
    // The entry changes only after the sequence was marked as resumed; a failure leaves its status
    // and check mark alone.
    try {
        markSequenceResumed(sequence);
    } catch (const std::exception& e) {
        statusMessage(std::string("Resume failed: ") + e.what());
        return;
    }
    queue[index].status = "Ready";
    queue[index].enabled = true;
    log_stream::writeLine("RENDER QUEUE RESUME index=" + std::to_string(index) + " sequence=" +
                          log_stream::escapeValue(sequence.string()));
    statusMessage("Resuming the animation: frames already rendered are kept.");
    run.queueRunning = true;
    run.jobsStartedThisRun = 0;
    // The run does not end with the animation: pending jobs behind it in the queue follow, while
    // those before it are left out.
    runQueueJob(index);
}

void takeProjectQueue(std::vector<RenderQueueEntry> queue) {
    // A running queue keeps its own jobs and their statuses (a shell rebuilt after a device
    // loss hands back the same queue).
    if (renderRunState().queueRunning) return;
    // Only a missing status is filled in; a job stored as "Saved" stays so and is not rendered
    // again.
    for (RenderQueueEntry& e : queue) {
        if (e.status.empty()) e.status = "Ready";
    }
    renderRunState().queue = std::move(queue);
    refreshPanel();
}

// The calls from outside show a closing summary at once. Only finishQueueJob, which runs inside an
// in-studio render's completion, asks for the later one.
void failQueueJob(std::uint64_t index, const std::string& message) { failJob(index, message, false); }

void runQueueJob(std::uint64_t index) { runFrom(index, false); }

void queueJobEnded(std::uint64_t index, bool saved, bool canceled) { endJob(index, saved, canceled, false); }

namespace {

void runFrom(std::uint64_t index, bool summaryLater) {
    RenderQueueRunState& run = renderRunState();
    std::vector<RenderQueueEntry>& queue = run.queue;
    while (index < queue.size()) {
        RenderQueueEntry& e = queue[index];
        if (!e.enabled) {
            e.status = "Skipped";
        } else if (e.status != "Saved") {
            break;
        }
        ++index;
    }
    // finishQueueJob relies on this index to know which job ended. It equals the queue's size once
    // nothing is left.
    run.currentQueueIndex = index;
    if (index >= queue.size()) {
        // Read before the flag is cleared, because only a run that was really going on gets a
        // summary.
        const bool wasRunning = run.queueRunning;
        run.queueRunning = false;
        run.queueJobInStudio = false;
        refreshPanel();
        if (g_hooks.stopQueueServer) g_hooks.stopQueueServer();
        if (wasRunning) summarise(summaryLater);
        return;
    }
    RenderQueueEntry& e = queue[index];
    e.status = "Rendering";
    ++run.jobsStartedThisRun;
    log_stream::writeLine("RENDER QUEUE START index=" + std::to_string(index) + " name=" + e.name +
                          " output=" + e.job.output.string());
    // A job the batch renderer would refuse fails here with its sentence, before its folder
    // is made; no child starts.
    const std::string refusal = queueEntryCombinationRefusal(e);
    if (!refusal.empty()) {
        failJob(index, refusal, summaryLater);
        return;
    }
    std::error_code error;
    fs::create_directories(e.job.output.parent_path(), error);
    // Without the hook every job goes to the batch renderer.
    const bool child = !g_hooks.needsBatchRenderer || g_hooks.needsBatchRenderer(e);
    // Only a child has to wait here. queueRunning stays true and currentQueueIndex keeps the job,
    // so runQueueJob can take it up again with the same index.
    if (child && !isSceneComplete()) {
        run.queueJobInStudio = false;
        run.queueWaitingForScene = true;
        e.status = "Waiting for the scene";
        log_stream::writeLine("RENDER QUEUE WAITS for the complete scene index=" + std::to_string(index));
        statusMessage(sceneStillFinishingText());
        refreshPanel();
        return;
    }
    if (child) {
        run.queueJobInStudio = false;
        try {
            // Thrown inside the try so that a missing hook ends like a child that fails to start:
            // the job is marked failed and the run goes on.
            if (!g_hooks.startChild) throw std::runtime_error("No batch renderer is set up in this studio.");
            g_hooks.startChild(e, index);
        } catch (const std::exception& ex) {
            failJob(index, std::string("the batch renderer did not start: ") + ex.what(), summaryLater);
            return;
        }
    } else {
        // Nothing renders in this call: the job is copied into a start request, and its end
        // arrives through finishQueueJob, which tells a queue job from a separate still by this
        // flag.
        run.queueJobInStudio = true;
        run.highQualityStartRequest = e.job;
    }
    refreshPanel();
}

}  // namespace

QueueSummary queueSummary() {
    const RenderQueueRunState& run = renderRunState();
    QueueSummary s;
    // Each notice raises exactly one of the two counters. With 3 saved and one notice of each kind
    // the text reads "Render queue finished: 3 saved, 1 failed, 1 saved in another folder."
    for (const QueueNotice& n : run.queueNotices) (n.notSaved ? s.failed : s.fallback) += 1;
    s.text = "Render queue finished: " + std::to_string(run.savedThisRun) + " saved";
    if (s.failed > 0) s.text += ", " + std::to_string(s.failed) + " failed";
    if (s.fallback > 0) s.text += ", " + std::to_string(s.fallback) + " saved in another folder";
    s.text += ".";
    s.logLine = "RENDER QUEUE SUMMARY saved=" + std::to_string(run.savedThisRun) + " failed=" + std::to_string(s.failed) +
                " fallback=" + std::to_string(s.fallback) + " last=" + run.lastQueueImage.string();
    if (!run.lastQueueImage.empty()) s.text += " Last image: " + run.lastQueueImage.string();
    // The box repeats the status text and adds a paragraph for each notice, while the log line
    // lists all counts, zeros included.
    s.boxText = s.text;
    for (const QueueNotice& n : run.queueNotices) {
        s.boxText += "\n\n" + n.jobName + (n.notSaved ? ": NOT saved. " : ": saved in another folder. ") + n.message;
        if (!n.logFile.empty()) s.boxText += "\nLog: " + n.logFile.string();
    }
    return s;
}

void showQueueSummary() {
    RenderQueueRunState& run = renderRunState();
    run.summaryPending = false;
    // Built before the totals are cleared, since it reads them. The box comes last, so whatever
    // runs while it is open finds the totals already reset and nothing pending.
    const QueueSummary s = queueSummary();
    log_stream::writeLine(s.logLine);
    const bool issues = !run.queueNotices.empty();
    run.lastQueueImage.clear();
    run.queueNotices.clear();
    run.savedThisRun = 0;
    statusMessage(s.text);
    if (!issues) return;
    logSaveMessage("queue summary", s.boxText);
    if (g_hooks.messageBox) g_hooks.messageBox("Halcyte render queue", s.boxText, s.failed > 0);
}

void finishQueueJob(bool saved, bool canceled) {
    finishControlRender(saved, canceled, {});
    if (canceled) {
        render_progress_ui::Result card;
        card.kind = render_progress_ui::ResultKind::Canceled;
        render_progress_ui::showResult(card);
    }
    RenderQueueRunState& run = renderRunState();
    // These flags must fall before the waiting queue is started below, because
    // startWaitingQueueJob refuses while highQualityActive is set.
    run.highQualityActive = false;
    run.highQualityStopRequested = false;
    run.highQualityStopAndSave = false;
    run.gpuResetsThisRender = 0;
    if (!run.queueJobInStudio) {
        // A still outside the queue ended: a queue that waited for it starts on a later turn
        // of the message loop, after the render has shown its result.
        if (!run.pendingQueueStart || canceled) {
            run.pendingQueueStart = false;
        } else if (!postToQueuePump(kStartWaitingQueueMessage)) {
            startWaitingQueueJob();
        }
        return;
    }
    // Counted before endJob, which may finish the run and build the summary from these totals.
    if (saved && run.queueRunning) {
        ++run.savedThisRun;
        run.lastQueueImage = lastRenderImage().file;
    }
    // The job's start request, still waiting for the loop or held until the scene is complete,
    // ends with it: a canceled job, removed from the queue after, never renders.
    run.highQualityStartRequest.reset();
    run.heldHighQualityRequest.reset();
    endJob(run.currentQueueIndex, saved, canceled, true);
}

void showQueueJobProgress(std::uint64_t index, double fraction) {
    std::vector<RenderQueueEntry>& queue = renderRunState().queue;
    if (index >= queue.size()) return;
    char text[40];
    // A fraction of 0.42 reads "Rendering 42%". The changing text does not disturb the run, whose
    // tests compare the status only with "Saved".
    std::snprintf(text, sizeof text, "Rendering %.0f%%", fraction * 100);
    queue[index].status = text;
    refreshPanel();
}

std::string queueHeaderText(const std::vector<RenderQueueEntry>& queue) {
    if (queue.empty()) return "Render queue";
    // Checked jobs count whether saved or not: two checked of three read "(2 of 3 enabled)".
    std::size_t enabled = 0;
    for (const RenderQueueEntry& e : queue) enabled += e.enabled ? 1 : 0;
    return "Render queue  (" + std::to_string(enabled) + " of " + std::to_string(queue.size()) + " enabled)";
}

}  // namespace render_queue
