/*
 * Follows a job by polling: each timer tick runs the job's own tick callback, refreshes the texts
 * and the bar, and closes the dialog once the job reports done. The per-dialog DialogRun lives on
 * the stack of runProgressDialog and is reached through the window's user slot, which
 * WM_INITDIALOG fills. Cancel only raises a flag on the job, and the dialog stays open until the
 * job has wound down. Going to the background closes the dialog at once with its own result while
 * the job carries on, so the job must outlive the call.
 */
#include "ui/render/progress_dialog.h"

#include "app/process/log_stream.h"
#include "platform/wl/controls.h"
#include "platform/wl/dc.h"
#include "platform/wl/dialog.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"
#include "ui/themed_dialog/themed_form.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace progress_dialog {
namespace {

constexpr int kStageLine = 29185;
constexpr int kBar = 29186;
constexpr int kFigures = 29187;
// The button's id is also the dialog's result for the background case, so the other ids here must
// stay clear of it.
constexpr int kBackgroundButton = static_cast<int>(kProgressDialogBackground);
constexpr int kTimer = 29189;
constexpr std::uint32_t kTickMs = 120;

struct DialogRun {
    std::string title;
    pui::ProgressJob* job = nullptr;
    // Starts at a value progressPercent never returns, so the first refresh logs a line even while
    // the progress is unknown (-1).
    int lastPercent = -2;
};

// Null until WM_INITDIALOG has stored the pointer; dialogProc leaves messages that arrive before
// that unhandled.
DialogRun* runOf(wl::WindowHandle dialog) { return reinterpret_cast<DialogRun*>(wl::getWindowLong(dialog, wl::DWLP_USER)); }

// Any negative progress means unknown and becomes -1. The value is loaded once, so the test and
// the clamp see the same number even if the job changes it meanwhile.
double clampedProgress(const pui::ProgressJob& job) {
    const double p = job.progress.load();
    return p < 0 ? -1.0 : std::clamp(p, 0.0, 1.0);
}

void refresh(wl::WindowHandle dialog, DialogRun& run) {
    pui::ProgressJob& job = *run.job;
    // A raised cancel flag hides the job's own status text, which may go on changing while the job
    // winds down.
    const std::string stage = job.cancelled ? std::string("Cancelling...") : job.statusText();
    wl::setDlgItemText(dialog, kStageLine, stage);
    const double progress = clampedProgress(job);
    const double seconds = static_cast<double>(pui::ProgressJob::nowMs() - job.startTick) / 1000.0;
    wl::setDlgItemText(dialog, kFigures, progressFiguresText(progress, seconds));
    // The bar is owner-drawn, so invalidating it leads to WM_DRAWITEM and drawBar.
    if (const wl::WindowHandle bar = wl::getDlgItem(dialog, kBar)) wl::invalidateRect(bar, nullptr, false);
    const int percent = progressPercent(progress);
    // Logging only when the whole percent changes keeps the 120 ms timer from writing about eight
    // lines a second.
    if (percent != run.lastPercent) {
        run.lastPercent = percent;
        log_stream::Line("PROGRESS DIALOG")
            .raw(" title=\"" + log_stream::escapeValue(run.title) + "\"")
            .field("percent", percent)
            .raw(" stage=\"" + log_stream::escapeValue(stage) + "\"")
            .field("ms", pui::ProgressJob::nowMs() - job.startTick)
            .write();
    }
}

// Shared by the Cancel button and the window's close box. It doesn't end the dialog: the timer
// does that once the job is done. The button is disabled so that the request is made once, and the
// refresh shows "Cancelling..." without waiting for the next tick.
void cancel(wl::WindowHandle dialog, DialogRun& run) {
    run.job->cancelled = true;
    if (const wl::WindowHandle button = wl::getDlgItem(dialog, static_cast<int>(wl::IDCANCEL))) wl::enableWindow(button, false);
    refresh(dialog, run);
}

void drawBar(const wl::DrawItemStruct& item, const DialogRun& run) {
    wl::Dc& dc = *item.hDC;
    const wl::Rect whole = item.rcItem;
    dc.fillRect(whole, wl::rgb(28, 28, 28));
    const wl::Rect inner{whole.left + 2, whole.top + 2, whole.right - 2, whole.bottom - 2};
    const double progress = clampedProgress(*run.job);
    // An unknown progress leaves the track empty. Otherwise an inner width of 400 at 0.25 fills
    // 100 pixels, rounded down.
    const int filled = progress < 0 ? 0 : static_cast<int>(inner.width() * progress);
    if (filled > 0) dc.fillRect({inner.left, inner.top, inner.left + filled, inner.bottom}, wl::rgb(232, 125, 13));
    dc.frameRect(whole, wl::rgb(82, 82, 82));
}

std::intptr_t dialogProc(wl::WindowHandle dialog, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    if (message == wl::WM_INITDIALOG) {
        wl::setWindowLong(dialog, wl::DWLP_USER, lParam);
        DialogRun& run = *reinterpret_cast<DialogRun*>(lParam);
        refresh(dialog, run);
        wl::setTimer(dialog, kTimer, kTickMs);
        return 1;
    }
    DialogRun* run = runOf(dialog);
    if (!run) return 0;
    switch (message) {
        case wl::WM_COMMAND:
            if (wl::loWord(wParam) == wl::IDCANCEL) {
                cancel(dialog, *run);
                return 1;
            }
            if (wl::loWord(wParam) == kBackgroundButton) {
                run->job->background = true;
                // The timer stops before the dialog ends, so the job's tick is no longer called
                // from here once it is in the background.
                wl::killTimer(dialog, kTimer);
                wl::endDialog(dialog, kProgressDialogBackground);
                return 1;
            }
            return 0;
        case wl::WM_CLOSE:
            cancel(dialog, *run);
            return 1;
        case wl::WM_TIMER:
            if (wParam != static_cast<std::uintptr_t>(kTimer)) return 0;
            // The tick runs first so that whatever it changes shows in the same pass, and done is
            // tested last so that the final state is shown and logged before closing. A cancelled
            // job leaves this way too, with IDOK, so the caller must look at job.cancelled to tell
            // the two apart.
            if (run->job->tick) run->job->tick();
            refresh(dialog, *run);
            if (run->job->done) {
                wl::killTimer(dialog, kTimer);
                wl::endDialog(dialog, static_cast<std::intptr_t>(wl::IDOK));
            }
            return 1;
        case wl::WM_DRAWITEM: {
            const auto* item = reinterpret_cast<const wl::DrawItemStruct*>(lParam);
            if (!item || item->ctlId != static_cast<std::uint32_t>(kBar) || !item->hDC) return 0;
            drawBar(*item, *run);
            return 1;
        }
        default:
            return 0;
    }
}

}  // namespace

// The progress is capped at 1 and the two bytes are the UTF-8 middle dot: 0.42 after 7 seconds
// gives "42 %  ·  7 s", a negative progress just "7 s".
std::string progressFiguresText(double progress, double seconds) {
    char text[64];
    if (progress < 0) std::snprintf(text, sizeof text, "%.0f s", seconds);
    else std::snprintf(text, sizeof text, "%.0f %%  \xC2\xB7  %.0f s", std::min(progress, 1.0) * 100.0, seconds);
    return text;
}

// Rounds to the nearest percent, so 0.996 already gives 100: a logged 100 doesn't mean that the
// job is done.
int progressPercent(double progress) {
    return progress < 0 ? -1 : static_cast<int>(std::floor(std::min(progress, 1.0) * 100.0 + 0.5));
}

std::intptr_t runProgressDialog(wl::WindowHandle owner, const std::string& title, const std::string& fileName,
                                const std::string& note, pui::ProgressJob& job, bool allowBackground) {
    DialogRun run{title, &job};
    log_stream::Line("PROGRESS DIALOG open").raw(" title=\"" + log_stream::escapeValue(title) + "\"").write();
    ThemedForm form(title, 480);
    form.addInfoRow(0xFFFF, "File", fileName)
        .addNote(kStageLine, "", 1)
        .addCustomControl(kBar, "STATIC", 14, wl::SS_OWNERDRAW)
        .addNote(kFigures, "", 1)
        .addNote(0xFFFF, note, 2);
    if (allowBackground) form.addButton(kBackgroundButton, "Continue in background");
    form.addButton(static_cast<std::uint16_t>(wl::IDCANCEL), "Cancel");
    // Blocks until the dialog closes, which keeps the pointer to the local run valid for
    // dialogProc.
    const std::intptr_t result = form.runModal(owner, dialogProc, reinterpret_cast<std::intptr_t>(&run));
    log_stream::Line("PROGRESS DIALOG closed")
        .raw(" title=\"" + log_stream::escapeValue(title) + "\"")
        .field("cancelled", job.cancelled ? 1 : 0)
        .write();
    return result;
}

}  // namespace progress_dialog
