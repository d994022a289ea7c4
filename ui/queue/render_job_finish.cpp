/*
 * Ends a render job and reports on it while it runs. finishChild empties the shared child slot,
 * turns the job into a JobEndReport and spreads that over the control record, history, status
 * line, log, queue notices or message boxes, and the result card. reportJobProgress feeds the
 * progress window, the queue row and the status line from the running job. The two save reporters
 * open a box for the user, except while a control render is active or its job is ending, when they
 * write to the control record instead.
 */
#include "ui/queue/render_job_finish.h"

#include "app/process/log_stream.h"
#include "platform/os/process_identity.h"
#include "platform/os/utf8_text.h"
#include "platform/wl/wl_types.h"
#include "services/problem_report.h"
#include "ui/queue/host_render_card.h"
#include "ui/queue/kept_frames.h"
#include "ui/queue/queue_outputs.h"
#include "ui/queue/render_job_host.h"
#include "ui/queue/render_workspace.h"
#include "ui/themed_dialog/themed_message_box.h"

#include <cstdio>
#include <unistd.h>

namespace render_queue {
namespace {

namespace fs = std::filesystem;

void removeFile(const fs::path& file) {
    std::error_code ignored;
    if (!file.empty()) fs::remove(file, ignored);
}

void setStatus(const std::string& text) {
    if (renderJobHost().setStatusMessage) renderJobHost().setStatusMessage(text);
}

// Set while a control render's job ends: its outcome goes to the control record, not to boxes.
bool g_controlJobEnding = false;

// A text shorter than the prefix gives a shorter substring, so the comparison is simply false.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The newest output line that says why, unless the watchdog's own text is the message.
std::string failureMessage(const RenderJobChild& job, const std::string& message) {
    std::string m = message;
    if (!startsWith(message, "The renderer stopped responding")) {
        // Walks from newest to oldest past lines that explain no failure. With "out of memory"
        // followed by "SAVED a.png", the result is "out of memory"; when every line is skipped,
        // the caller's message stands.
        for (auto line = job.lines.recentLines.rbegin(); line != job.lines.recentLines.rend(); ++line) {
            if ((line->size() >= 6 && startsWith(*line, "SAVED ")) || startsWith(*line, "TEXTURE MEMORY") ||
                startsWith(*line, "RESOLUTION ")) {
                continue;
            }
            m = *line;
            break;
        }
    }
    return m.empty() ? "the renderer stopped without a message" : m;
}

// A job started from the queue stops counting as a queue job once the queue no longer runs; its
// outcome then goes to boxes and a card like a single render's.
bool queueJob(const RenderJobChild& job) { return job.queueIndex != kNoQueueIndex && renderRunState().queueRunning; }

std::string recentText(const RenderJobChild& job) {
    std::string text;
    for (const std::string& line : job.lines.recentLines) text += line + "\n";
    return text;
}

}  // namespace

// Builds the texts and the card without touching shared state, so it can run before any cleanup.
// When both flags are set, canceled wins over saved in the status line, the log line and the card
// alike.
JobEndReport jobEndReport(const RenderJobChild& job, bool saved, bool canceled, const std::string& message) {
    JobEndReport r;
    r.kindLabel = job.isSequence ? "Animation" : "High-quality image";
    // The path the renderer reported as saved comes first, then its fallback path; the requested
    // output is named only when neither was reported.
    r.file = !job.lines.savedPath.empty()      ? fs::path(job.lines.savedPath)
             : !job.lines.fallbackPath.empty() ? fs::path(job.lines.fallbackPath)
                                               : job.output;
    r.message = failureMessage(job, message);
    if (canceled) {
        r.statusLine = r.kindLabel + " render canceled.";
    } else if (saved) {
        r.statusLine = r.kindLabel + " saved: " + r.file.string();
    } else {
        r.statusLine = r.kindLabel + " render failed: " + r.message;
        if (!job.logFile.empty()) r.statusLine += " (log: " + job.logFile.string() + ")";
    }
    r.logLine = std::string("RENDER JOB ") + (canceled ? "CANCELED" : saved ? "SAVED" : "FAILED") + " " +
                log_stream::escapeValue(r.file.string());
    if (!job.logFile.empty()) r.logLine += " log=" + log_stream::escapeValue(job.logFile.string());

    render_progress_ui::Result& card = r.card;
    if (canceled) {
        card.kind = render_progress_ui::ResultKind::Canceled;
    } else if (saved) {
        // A fallback path alone decides between the two kinds of saved card. The card carries both
        // the real file and the requested target, so it can show where the image was meant to go.
        card.kind = job.lines.fallbackPath.empty() ? render_progress_ui::ResultKind::Saved
                                                   : render_progress_ui::ResultKind::SavedElsewhere;
        card.file = r.file.string();
        card.target = job.output.string();
        card.message = job.lines.fallbackReason;
        if (job.isSequence) card.title = "Animation saved";
    } else {
        card.kind = render_progress_ui::ResultKind::Failed;
        card.target = job.output.string();
        card.message = r.message;
        card.logFile = job.logFile.string();
    }
    return r;
}

namespace {

// A canceled animation's card names the frames it left on disk and, while its job is still
// queued and frames are missing, offers Resume.
void describeKeptFrames(const RenderJobChild& job, render_progress_ui::Result& card) {
    std::error_code error;
    const fs::path frame = job.lines.frameFile;
    // With no frame counted, or the last frame's file gone, the card stays the plain canceled one
    // built by jobEndReport.
    if (job.lines.currentFrame == 0 || frame.empty() || !fs::exists(frame, error)) return;
    const RenderQueueRunState& run = renderRunState();
    const std::size_t onDisk = countKeptFrames(frame);
    const bool queued = job.queueIndex < run.queue.size();
    // Resume needs the job's entry in the queue and a gap on disk: 40 files of 120 frames can
    // resume, 120 of 120 cannot.
    const bool resumable = !run.closing && queued && onDisk < job.lines.frameCount;
    // The larger of the renderer's count and the files found is shown: a count of 12 with 15 files
    // on disk gives 15.
    const std::uint32_t kept = std::max(job.lines.currentFrame, static_cast<std::uint32_t>(onDisk));
    card.keptFolder = frame.parent_path().string();
    card.message = framesKeptText(kept, job.lines.frameCount, frame.parent_path(), resumable);
    if (resumable) {
        // The lambda holds its own copy of the sequence path, because the job is a local of
        // finishChild and a queue index could mean another entry by the time the button is
        // pressed.
        card.action = [sequence = run.queue[job.queueIndex].sequencePath] {
            if (const RenderJobHost& host = renderJobHost(); host.resumeAnimation) host.resumeAnimation(sequence);
        };
    }
    log_stream::writeLine("RENDER JOB CANCELED frames_kept=" + std::to_string(kept) + " of " +
                          std::to_string(job.lines.frameCount) + " folder=" + log_stream::escapeValue(card.keptFolder) +
                          " resumable=" + (resumable ? "1" : "0"));
}

}  // namespace

void finishChild(bool saved, bool canceled, const std::string& message) {
    std::optional<RenderJobChild>& slot = activeRenderChild();
    if (!slot) return;
    // The job is moved out and the slot emptied before any reporting, so everything called below
    // sees no running child, and a repeated call returns at the check above.
    RenderJobChild job = std::move(*slot);
    slot.reset();
    RenderQueueRunState& run = renderRunState();
    run.backgroundChild = false;
    run.childProgress = 0;
    setBackgroundRenderStop(nullptr);

    JobEndReport report = jobEndReport(job, saved, canceled, message);
    ControlRenderStatus& control = controlRenderStatus();
    // Read before finishControlRender, so the reporters called later still go to the control
    // record even if that call ends the active state. The flag is cleared again further down, once
    // the boxes are past.
    g_controlJobEnding = control.controlRenderActive;
    if (saved && control.controlRenderActive) control.file = report.file.u16string();
    finishControlRender(saved, canceled, utf8_text::toUtf16(message, utf8_text::Repair::eachSequence));

    // Only a direct child's output descriptor is closed here; a job that went through the queue
    // server leaves its descriptor open.
    if (!job.viaQueueServer && job.outputFd >= 0) ::close(job.outputFd);
    // The project copy, live snapshot and stop file go whatever the outcome, and a file that is
    // already missing is no error. The log file stays, because the reports below point to it.
    removeFile(job.jobFile);
    removeFile(job.liveSnapshotFile);
    removeFile(job.stopFile);
    if (job.log) job.log->close();
    const RenderJobHost& host = renderJobHost();
    if (host.pauseViewport) host.pauseViewport(job.viewportWasPaused);

    if (saved && !job.isSequence) {
        if (host.recordRenderInHistory) {
            RenderJobHost::HistoryEntry entry;
            entry.file = report.file;
            entry.spec = job.spec;
            // The renderer's own time is preferred; without it, the time since startTick is used,
            // so 90500 ms becomes 90.5 s and includes the child's startup.
            entry.seconds = job.lines.elapsedSeconds > 0
                                ? job.lines.elapsedSeconds
                                : (os_process::millisecondsSinceBoot() - job.startTick) / 1000.0;
            entry.samples = job.lines.samples;
            entry.meanSamples = job.lines.meanSamples > 0 ? job.lines.meanSamples : job.lines.samples;
            entry.caption = g_controlJobEnding ? "Current view" : "Still";
            host.recordRenderInHistory(entry);
        }
        // The image exists only as the child's file, so the last render is recorded with that
        // file, zero size and no pixels.
        setLastRenderImage(0, 0, {}, report.file);
    }
    // The suffix is added to the whole output name, so a canceled "clip.mp4" removes
    // "clip.mp4.partial.mp4".
    if (canceled) removeFile(job.output.string() + ".partial.mp4");
    setStatus(report.statusLine);
    log_stream::writeLine(report.logLine);

    // Settled once, before the boxes and host callbacks, so the rest of the function treats the
    // job the same way even if the queue's state changes meanwhile.
    const bool q = queueJob(job);
    const std::vector<RenderQueueEntry>& queue = run.queue;
    const std::string jobName = q && job.queueIndex < queue.size() ? queue[job.queueIndex].name : "Still";
    bool showCard = true;
    if (!saved && !canceled) {
        // The problem's title takes at most 160 bytes of the message; the details carry the full
        // message and the recent output.
        problem_report::reportProblem(3, report.kindLabel + " render failed: " + report.message.substr(0, 160),
                                      report.message + "\n" + recentText(job), job.logFile.string());
        if (q) {
            // A failed queue job leaves a notice instead of opening a box, so the queue does not
            // wait for an answer. The last field is true for a failure here and false for the
            // fallback save below.
            run.queueNotices.push_back({jobName, report.message, job.logFile, true});
            showCard = false;
        } else {
            std::string text = report.message;
            if (!job.lines.recentLines.empty()) text += "\n\nLast output of the renderer:\n" + recentText(job);
            // Only a still whose progress reached 1.0 counts as finished, which selects the
            // headline saying that just the save went wrong.
            reportRenderNotSaved(job.output, text, job.logFile, !job.isSequence && job.lines.progress >= 1.0);
        }
    } else if (saved && !canceled) {
        if (!job.lines.fallbackPath.empty()) {
            if (q) {
                run.queueNotices.push_back({jobName,
                                            job.output.string() + ": " + job.lines.fallbackReason + "\nSaved to: " +
                                                report.file.string(),
                                            job.logFile, false});
            } else {
                reportRenderSaveResult(job.output, report.file, job.lines.fallbackReason);
            }
        }
        if (q) {
            ++run.savedThisRun;
            run.lastQueueImage = report.file;
            showCard = false;
        }
    }
    g_controlJobEnding = false;
    // Must come before showResult, since it changes the card's message and may add the Resume
    // action.
    if (canceled && job.isSequence) describeKeptFrames(job, report.card);
    if (showCard) {
        if (saved && !canceled && !job.isSequence) hostRenderUnsavedCard(report.file, report.card);
        render_progress_ui::showResult(report.card);
    } else {
        // Reached by queue jobs that were saved or failed. A canceled queue job keeps showCard
        // true and still gets its card.
        hideRenderProgressWindow();
    }
    // Comes last, when the slot is empty and the job's files are gone, so a host that starts the
    // next job from this callback finds nothing of the old one in the way.
    if (q && host.queueJobEnded) host.queueJobEnded(job.queueIndex, saved, canceled);
    if (!q && run.pendingQueueStart) {
        // Cleared before the callback, so one request starts the queue at most once. Canceling the
        // single render also drops the waiting start.
        run.pendingQueueStart = false;
        if (!canceled && host.startWaitingQueue) host.startWaitingQueue();
    }
}

// Reports at three rates: the window on each call, the queue row at most once a second and the
// status line at most twice a second. The ticks that limit the last two live in the job, and a
// tick of 0 means nothing was reported yet, so a new job reports at once.
void reportJobProgress(RenderJobChild& job) {
    const double x = renderJobProgress();
    renderRunState().childProgress = x;
    const std::uint64_t now = os_process::millisecondsSinceBoot();
    const double elapsed = (now - job.startTick) / 1000.0;
    render_progress_ui::Progress p;
    p.title = job.isSequence ? "Rendering animation" : "Rendering high-quality image";
    p.fraction = x;
    p.elapsedSeconds = elapsed;
    if (job.isSequence && job.lines.frameCount > 0) {
        // currentFrame counts finished frames, so the one being worked on is the next: 11 done
        // shows frame 12. The minimum keeps 120 of 120 from showing 121.
        p.frame = std::min(job.lines.frameCount, job.lines.currentFrame + 1);
        p.frameCount = job.lines.frameCount;
    }
    if (!job.isSequence) {
        p.samplesTotal = static_cast<std::uint32_t>(std::max(0, job.spec.samples));
        // An estimate from the overall fraction, not a count from the renderer: 0.25 of 512
        // samples shows 128.
        p.samplesDone = static_cast<std::uint32_t>(x * p.samplesTotal);
    }
    // The first match wins: the renderer's own phase text hides the others, and "Saving" hides the
    // stop message once the progress is full.
    p.status = !job.lines.phase.empty()                    ? job.lines.phase
               : job.lines.encodingVideo                   ? "Encoding video"
               : !job.isSequence && job.lines.progress >= 1 ? "Saving"
               : job.stopRequested                         ? "Stopping: denoising and saving"
                                                           : "";
    // The stop file is the channel for this request, so without one the button stays off, as it
    // does before the first progress and after the last.
    p.canStopAndSave = !job.isSequence && !job.stopRequested && !job.stopFile.empty() && x > 0 && x < 1;
    const QueueJobPosition position = queueJobPosition(job.queueIndex);
    if (job.queueIndex != kNoQueueIndex && renderRunState().queueRunning) {
        p.jobIndex = position.position;
        p.jobCount = position.count;
    }
    updateRenderProgressWindow(p);

    // The queue entry's row, at most once a second.
    if (job.queueIndex < renderRunState().queue.size() && (job.rowTick == 0 || now - job.rowTick >= 1000)) {
        job.rowTick = now;
        if (renderJobHost().queueJobProgress) renderJobHost().queueJobProgress(job.queueIndex, x);
    }
    // Anything added below this return runs only when the status line is due.
    if (now - job.statusTick < 500 && job.statusTick != 0) return;
    job.statusTick = now;
    std::string part = job.queueIndex == kNoQueueIndex
                           ? "still"
                           : "job " + std::to_string(position.position) + "/" + std::to_string(position.count);
    if (job.isSequence && job.lines.encodingVideo) part += "  \xc2\xb7  encoding video";
    // A phase replaces the frame count, but the encoding text does not: a sequence can read "job
    // 2/5", "encoding video" and "frame 120/120" in one line.
    if (!job.lines.phase.empty()) {
        part += "  \xc2\xb7  " + job.lines.phase;
    } else if (job.isSequence && job.lines.frameCount > 0) {
        part += "  \xc2\xb7  frame " + std::to_string(p.frame) + "/" + std::to_string(job.lines.frameCount);
    }
    const auto seconds = static_cast<unsigned long long>(elapsed);
    char text[400];
    // 125 seconds prints as 2:05. A long phase text is cut at the buffer's end, which drops the
    // closing words first.
    std::snprintf(text, sizeof text,
                  "Background render  \xc2\xb7  %s  \xc2\xb7  %.0f%%  \xc2\xb7  %llu:%02llu elapsed  \xc2\xb7  Esc or Cancel stops it",
                  part.c_str(), x * 100, seconds / 60, seconds % 60);
    if (const RenderJobHost& host = renderJobHost(); host.setStatusProgress) {
        host.setStatusProgress(text);
    } else {
        setStatus(text);
    }
}

void logSaveMessage(const std::string& title, std::string message) {
    // Line breaks become bars so that a message of several lines stays one log line; the parameter
    // is a copy, so the caller's text keeps its breaks.
    for (char& c : message)
        if (c == '\n') c = '|';
    log_stream::writeLine("RENDER SAVE MESSAGE " + title + ": " + log_stream::escapeValue(message));
}

void reportRenderSaveResult(const fs::path& requested, const fs::path& saved, const std::string& reason) {
    // An empty saved path means no folder took the image, so this becomes a failed save of a
    // finished render.
    if (saved.empty()) {
        reportRenderNotSaved(requested, reason, {}, true);
        return;
    }
    const std::string status = "Saved to " + saved.string() + " (the output folder could not be written)";
    log_stream::Line("RENDER SAVED ELSEWHERE").text("file", saved.string()).text("requested", requested.string())
        .text("reason", reason).write();
    ControlRenderStatus& control = controlRenderStatus();
    if (control.controlRenderActive || g_controlJobEnding) {
        control.file = saved.u16string();
        control.note = utf8_text::toUtf16("saved in a fallback folder: " + reason, utf8_text::Repair::eachSequence);
        setStatus(status);
        return;
    }
    // The box opens once per run of the program; later fallback saves show only in the log and the
    // status line. The flag is set before the box opens, so a second report arriving meanwhile
    // opens no other.
    static bool noticeShown = false;
    if (!noticeShown) {
        noticeShown = true;
        const std::string text = "The render could not be saved where you asked:\n" + requested.string() + "\n\nReason: " +
                                 reason + "\n\nThe image is safe. It was saved to:\n" + saved.string() +
                                 "\n\nChoose another output folder in the Render workspace, or use Render > Save last "
                                 "render as...";
        logSaveMessage("saved in another folder", text);
        const wl::WindowHandle owner = renderJobHost().mainWindow ? renderJobHost().mainWindow() : 0;
        themedMessageBox(owner, text.c_str(), "Halcyte render saved in another folder", wl::MB_OK | wl::MB_ICONWARNING);
    }
    setStatus(status);
}

void reportRenderNotSaved(const fs::path& output, const std::string& error, const fs::path& logFile, bool finished) {
    log_stream::Line("RENDER NOT SAVED").text("output", output.string()).text("error", error).write();
    // The stall text is tested first, so a renderer that hung at full progress is not described as
    // finished.
    const std::string headline = startsWith(error, "The renderer stopped responding")
                                     ? "The render did not finish and could not be saved."
                                 : finished ? "The render finished but could not be saved."
                                            : "The render failed before the image was finished; nothing was saved.";
    ControlRenderStatus& control = controlRenderStatus();
    if (control.controlRenderActive || g_controlJobEnding) {
        // An error already in the control record is kept, so the first cause is not overwritten by
        // a later one.
        if (control.error.empty()) control.error = utf8_text::toUtf16(error, utf8_text::Repair::eachSequence);
        setStatus("Render not saved: " + error.substr(0, 200));
        return;
    }
    std::string text = headline + "\n\nOutput: " + output.string() + "\nError: " + error;
    // The hint needs pixels held in this process; a last render known only by its file has none to
    // save again.
    if (!lastRenderImage().pixels.empty()) {
        text += "\n\nThe image is kept in Halcyte: use Render > Save last render as... to save it somewhere else.";
    }
    if (!logFile.empty()) text += "\n\nLog: " + logFile.string();
    logSaveMessage("not saved", text);
    const RenderJobHost& host = renderJobHost();
    std::vector<MessageBoxButton> buttons = {{1, "OK"}};
    std::error_code ignored;
    // The button appears only when the log is really there, and its id 1001 is what the answer is
    // compared with below.
    if (!logFile.empty() && fs::is_regular_file(logFile, ignored)) buttons.push_back({1001, "Open log"});
    const int answer = themedChoiceBox(host.mainWindow ? host.mainWindow() : 0, text.c_str(), "Halcyte render not saved",
                                       wl::MB_ICONERROR, buttons, 0);
    if (answer == 1001 && host.openWithDesktop) host.openWithDesktop(logFile.string());
}

}  // namespace render_queue
