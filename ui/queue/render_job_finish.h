#pragma once
// The end of a render job that ran in a child: its files cleaned up, what the user is told
// (status line, result card, the not-saved box, a problem report), what is logged, and the
// queue's notices. Also the progress the running job shows on its card and status line.
// UI thread only.

#include "ui/queue/render_job_state.h"
#include "ui/queue/render_progress_window.h"

#include <string>

namespace render_queue {

// What a job's end tells the user, worked out from the job and its outcome.
struct JobEndReport {
    std::string kindLabel;   // "High-quality image" or "Animation"
    std::filesystem::path file;  // the saved file, the fallback file or the requested output
    std::string message;     // why it failed
    std::string statusLine;
    std::string logLine;     // "RENDER JOB SAVED <path> log=<log>"...
    render_progress_ui::Result card;
};
JobEndReport jobEndReport(const RenderJobChild& job, bool saved, bool canceled, const std::string& message);

// Ends the running child job: `saved` when it produced its image, `canceled` when the
// user or the studio stopped it, `message` its last line or an error text. Nothing when no
// job runs.
void finishChild(bool saved, bool canceled, const std::string& message);

// The running job's card and status line for this tick.
void reportJobProgress(RenderJobChild& job);

// A render saved in a fallback folder (or, with an empty `saved`, not saved at all).
void reportRenderSaveResult(const std::filesystem::path& requested, const std::filesystem::path& saved,
                            const std::string& reason);
// A render that was not saved.
void reportRenderNotSaved(const std::filesystem::path& output, const std::string& error,
                          const std::filesystem::path& logFile, bool finished);
// Logs "RENDER SAVE MESSAGE <title>: <message>" with each line break written as "|".
void logSaveMessage(const std::string& title, std::string message);

}  // namespace render_queue
