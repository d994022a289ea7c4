/*
 * Shows a converter run in a modal form and turns its state into an end code: IDOK for a prepared
 * project, kPreparationPreviewEnd for a preview while the helper goes on, IDCANCEL otherwise. The
 * form's parameter carries the address of the PreparationRun, which WM_INITDIALOG stores in the
 * window for later messages, so the run must outlive the dialog. The watcher thread never touches
 * the run, only EndWake under its mutex. Cancelling does not close the dialog; it stays until a
 * tick sees the helper's end.
 */
#include "ui/documents/preparation_dialog.h"

#include "platform/wl/controls.h"
#include "platform/wl/dc.h"
#include "platform/wl/dialog.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"
#include "ui/themed_dialog/themed_form.h"

#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace documents {
namespace {

constexpr std::uint32_t kTickMs = 150;
constexpr std::uint64_t kCancelGraceMs = 20000;

// The helper's end wakes the dialog at once rather than at its next tick (a cache hit is
// over well within one): a watcher waits for the child to end, leaving it to the tick to
// reap, and posts that tick to the dialog while the dialog stands.
struct EndWake {
    std::mutex mutex;
    wl::WindowHandle dialog = 0;  // 0 once the dialog has ended
};

// The wake of the dialog being built on this thread, taken by its WM_INITDIALOG.
thread_local std::shared_ptr<EndWake> t_wakeForDialog;

// Moving the wake out empties the thread's slot, so one dialog uses it once. Without a wake or a
// child no thread starts and the timer alone drives the dialog.
void watchHelperEnd(wl::WindowHandle dialog, int pid) {
    std::shared_ptr<EndWake> wake = std::move(t_wakeForDialog);
    if (!wake || pid <= 0) return;
    {
        std::lock_guard<std::mutex> lock(wake->mutex);
        wake->dialog = dialog;
    }
    // The thread shares ownership of the wake because it can outlast the dialog: after a preview
    // the helper goes on running.
    std::thread([wake, pid] {
        os_process::awaitEnd(pid);
        // Held across the test and the post, so the handle cannot be cleared between them.
        std::lock_guard<std::mutex> lock(wake->mutex);
        if (wake->dialog) wl::postMessage(wake->dialog, wl::WM_TIMER, kPreparationTimer, 0);
    }).detach();
}

PreparationRun* runOf(wl::WindowHandle dialog) {
    return reinterpret_cast<PreparationRun*>(wl::getWindowLong(dialog, wl::DWLP_USER));
}

void drawBar(const wl::DrawItemStruct& item, const PreparationRun& run) {
    wl::Dc& dc = *item.hDC;
    const wl::Rect whole = item.rcItem;
    dc.fillRect(whole, wl::rgb(28, 28, 28));
    const wl::Rect inner{whole.left + 2, whole.top + 2, whole.right - 2, whole.bottom - 2};
    // Progress lies in 0..1, so the fill stays inside the frame: an inner width of 400 at 0.375
    // gives 150 pixels.
    const int filled = static_cast<int>(inner.width() * run.progress);
    if (filled > 0) dc.fillRect({inner.left, inner.top, inner.left + filled, inner.bottom}, wl::rgb(232, 125, 13));
    dc.frameRect(whole, wl::rgb(82, 82, 82));
}

void tick(wl::WindowHandle dialog, PreparationRun& run) {
    // Read before the exit test, so that a preview line already in the pipe counts in this tick.
    run.pumpOutput();
    const std::optional<int> code = os_process::pollExit(run.child.pid, true);
    if (!code) {
        // A preview ends the dialog only while the helper runs. Once cancelling, it is ignored, so
        // a late preview line cannot open a scene the user gave up.
        if (!run.previewProject.empty() && !run.cancelling) {
            wl::killTimer(dialog, kPreparationTimer);
            wl::endDialog(dialog, kPreparationPreviewEnd);
            return;
        }
        // With a cancel at clock 5000, the first tick after 25000 ends the group. The dialog still
        // waits for a later tick to reap the helper.
        if (run.cancelling && wl::clockMs() - run.cancelTick > kCancelGraceMs) endPreparationGroup(run);
        updatePreparationDialog(dialog, run);
        return;
    }
    // From here on late timer messages are dropped, and endPreparationGroup no longer signals a
    // pid the system may have given to another process.
    run.exitCode = run.endedByUs ? 3 : *code;
    // The helper may have written its last lines between the first read and its end. Without this
    // second read a prepared project could be missed.
    run.pumpOutput();
    wl::killTimer(dialog, kPreparationTimer);
    const bool prepared = !run.preparedProject.empty() && !run.cancelling;
    wl::endDialog(dialog, static_cast<std::intptr_t>(prepared ? wl::IDOK : wl::IDCANCEL));
}

}  // namespace

void updatePreparationDialog(wl::WindowHandle dialog, PreparationRun& run) {
    wl::setDlgItemText(dialog, kPreparationStageLine, run.cancelling ? "Cancelling..." : stageDisplayText(run.stage));
    const double seconds = static_cast<double>(wl::clockMs() - run.startTick) / 1000.0;
    char figures[64];
    std::snprintf(figures, sizeof figures, "%.0f %%  \xC2\xB7  %.0f s", run.progress * 100.0, seconds);
    wl::setDlgItemText(dialog, kPreparationFigures, figures);
    // The bar is only marked for repainting, without erasing, since drawBar fills its whole
    // rectangle.
    if (const wl::WindowHandle bar = wl::getDlgItem(dialog, kPreparationBar)) wl::invalidateRect(bar, nullptr, false);
}

// Only the first call acts, so pressing Cancel again does not restart the grace period.
void requestPreparationCancel(wl::WindowHandle dialog, PreparationRun& run) {
    if (run.cancelling) return;
    run.cancelling = true;
    run.cancelTick = wl::clockMs();
    bool asked = false;
    // The folder is known only after the helper has announced it; an earlier cancel ends the group
    // directly. The request is an empty file: its presence is the message.
    if (!run.folder.empty()) {
        const std::filesystem::path request = run.folder / "cancel.request";
        const int fd = ::open(request.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            asked = true;
        }
    }
    // Nobody to ask: the helper and whatever it started end now.
    if (!asked) endPreparationGroup(run);
    if (const wl::WindowHandle cancel = wl::getDlgItem(dialog, static_cast<int>(wl::IDCANCEL)))
        wl::enableWindow(cancel, false);
    updatePreparationDialog(dialog, run);
}

std::intptr_t preparationDialogProc(wl::WindowHandle dialog, std::uint32_t message, std::uintptr_t wParam,
                                    std::intptr_t lParam) {
    if (message == wl::WM_INITDIALOG) {
        wl::setWindowLong(dialog, wl::DWLP_USER, lParam);
        PreparationRun& run = *reinterpret_cast<PreparationRun*>(lParam);
        wl::setDlgItemText(dialog, kPreparationStageLine, stageDisplayText(run.stage));
        wl::setTimer(dialog, kPreparationTimer, kTickMs);
        watchHelperEnd(dialog, run.child.pid);
        return 1;
    }
    PreparationRun* run = runOf(dialog);
    // Messages that arrive before WM_INITDIALOG has stored the run are left unhandled.
    if (!run) return 0;
    switch (message) {
        case wl::WM_COMMAND:
            if (wl::loWord(wParam) == wl::IDCANCEL) {
                requestPreparationCancel(dialog, *run);
                return 1;
            }
            return 0;
        case wl::WM_CLOSE:
            requestPreparationCancel(dialog, *run);
            return 1;
        case wl::WM_TIMER:
            if (wParam != static_cast<std::uintptr_t>(kPreparationTimer)) return 0;
            // A wake that came after the tick which saw the end finds nothing more to do.
            if (!run->exitCode) tick(dialog, *run);
            return 1;
        case wl::WM_DRAWITEM: {
            const auto* item = reinterpret_cast<const wl::DrawItemStruct*>(lParam);
            if (!item || item->ctlId != static_cast<std::uint32_t>(kPreparationBar) || !item->hDC) return 0;
            drawBar(*item, *run);
            return 1;
        }
        default:
            return 0;
    }
}

std::intptr_t runPreparationDialog(wl::WindowHandle owner, PreparationRun& run) {
    ThemedForm form("Open scene", 460);
    form.addInfoRow(0xFFFF, "Scene", run.scenePath.filename().string())
        .addNote(kPreparationStageLine, "", 1)
        .addCustomControl(kPreparationBar, "STATIC", 14, wl::SS_OWNERDRAW)
        .addNote(kPreparationFigures, "", 1)
        .addNote(0xFFFF, "The first open prepares the scene for Halcyte; later opens of the unchanged scene take seconds.",
                 2)
        .addButton(static_cast<std::uint16_t>(wl::IDCANCEL), "Cancel");
    // The form's one parameter already carries the run, so the wake travels through the thread's
    // slot, which must be filled before runModal. The reset afterwards clears it in case no dialog
    // took it.
    const auto wake = std::make_shared<EndWake>();
    t_wakeForDialog = wake;
    const std::intptr_t end = form.runModal(owner, preparationDialogProc, reinterpret_cast<std::intptr_t>(&run));
    t_wakeForDialog.reset();
    // Once the handle is cleared under the lock, a watcher that wakes later posts nothing to a
    // window that is gone.
    std::lock_guard<std::mutex> lock(wake->mutex);
    wake->dialog = 0;
    return end;
}

}  // namespace documents
