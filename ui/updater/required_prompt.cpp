#include "ui/updater/required_prompt.h"

#include "platform/wl/dialog.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"
#include "services/update/update_log.h"
#include "ui/themed_dialog/themed_form.h"
#include "ui/updater/update_controller.h"  // circle: the controller opens the prompt, whose buttons drive the controller
#include "ui/updater/update_popup.h"
#include "ui/updater/whats_new.h"

#include <algorithm>

namespace halcyte_update_ui {

namespace {

constexpr std::uintptr_t kRefreshTimer = 1;  // also what refreshUpdateWindows posts
constexpr std::uint32_t kRefreshMs = 250;

void refreshRequiredDialog(wl::WindowHandle dialog) {
    const UiState& s = uiState();
    wl::setDlgItemText(dialog, kRequiredStatusNote, requiredStatusText());
    if (const wl::WindowHandle button = wl::getDlgItem(dialog, static_cast<int>(wl::IDOK))) {
        const bool enable = s.phase != Phase::Downloading;
        wl::enableWindow(button, enable);
        // The focus that waited while the button was greyed goes to it, so Return updates.
        const wl::WindowHandle focus = wl::getFocus();
        if (enable && (focus == dialog || focus == 0)) wl::sendMessage(dialog, wl::WM_NEXTDLGCTL, button, 1);
        const char* text = s.phase == Phase::DownloadFailed ? "Retry" : "Update now";
        if (wl::getWindowText(button) != text) wl::setWindowText(button, text);
    }
    if (s.phase == Phase::Ready && s.restartWhenReady) wl::endDialog(dialog, static_cast<std::intptr_t>(wl::IDOK));
}

}  // namespace

std::string requiredIntroText() {
    const UiState& s = uiState();
    return std::string(kProductName) + " " + (s.hasManifest ? s.manifest.version : std::string()) +
           " is a required update: version " + s.info.installedVersion + " is no longer supported. Update now to continue, or quit.";
}

std::string requiredStatusText() {
    const UiState& s = uiState();
    switch (s.phase) {
        case Phase::Ready: return std::string("Downloaded and verified. ") + kProductName + " restarts to install it.";
        case Phase::Downloading: {
            const std::uint64_t total = std::max<std::uint64_t>(s.worker ? s.worker->total.load() : 0, 1);
            const std::uint64_t received = s.worker ? s.worker->received.load() : 0;
            return "Downloading...  " + std::to_string(received * 100 / total) + " %  (" + formatMegabytes(received) + " of " +
                   formatMegabytes(total) + ")";
        }
        case Phase::DownloadFailed: return "Download failed: " + s.downloadError;
        default: {
            const halcyte_update::ManifestFile* file = s.hasManifest ? halcyte_update::installerFile(s.manifest) : nullptr;
            return file ? "Download size " + formatMegabytes(file->size) + "." : std::string();
        }
    }
}

std::intptr_t requiredPromptProc(wl::WindowHandle dialog, std::uint32_t message, std::uintptr_t wParam, std::intptr_t) {
    UiState& s = uiState();
    switch (message) {
        case wl::WM_INITDIALOG:
            s.requiredDialog = dialog;
            wl::setDlgItemText(dialog, kRequiredIntroNote, requiredIntroText());
            wl::setTimer(dialog, kRefreshTimer, kRefreshMs);
            refreshRequiredDialog(dialog);
            // While "Update now" is greyed the focus waits on the dialog itself: neither the
            // highlight nor Return falls to "Quit".
            if (!wl::isWindowEnabled(wl::getDlgItem(dialog, static_cast<int>(wl::IDOK)))) {
                wl::setFocus(dialog);
                return 0;
            }
            return 1;
        case wl::WM_COMMAND:
            switch (wl::loWord(wParam)) {
                case wl::IDOK:
                    s.restartWhenReady = true;
                    if (s.phase == Phase::Ready) {
                        wl::endDialog(dialog, static_cast<std::intptr_t>(wl::IDOK));
                        return 1;
                    }
                    startDownload();
                    refreshRequiredDialog(dialog);
                    return 1;
                case kRequiredWhatsNew:
                    showWhatsNew();
                    return 1;
                case wl::IDCANCEL:
                    wl::endDialog(dialog, static_cast<std::intptr_t>(wl::IDCANCEL));
                    return 1;
                default:
                    return 0;
            }
        case wl::WM_TIMER:
            if (wParam != kRefreshTimer) return 0;
            refreshRequiredDialog(dialog);
            return 1;
        case wl::WM_DESTROY:
            wl::killTimer(dialog, kRefreshTimer);
            if (s.requiredDialog == dialog) s.requiredDialog = 0;
            return 0;
        default:
            return 0;
    }
}

void showRequiredUpdatePrompt() {
    UiState& s = uiState();
    const wl::WindowHandle main = liveMainWindow();
    if (!main || (s.requiredDialog && wl::isWindow(s.requiredDialog))) return;
    hideUpdatePopup();
    halcyte_update::writeUpdateLog("mandatory update " + (s.hasManifest ? s.manifest.version : std::string()) +
                                   ": blocking prompt");
    ThemedForm form("Required update", 460);
    form.addNote(kRequiredIntroNote, "", 3)
        .addNote(kRequiredStatusNote, "", 2)
        .addButton(static_cast<std::uint16_t>(wl::IDOK), "Update now", true)
        .addButton(static_cast<std::uint16_t>(wl::IDCANCEL), "Quit");
    if (s.hasManifest && hasReleaseNotes(s.manifest, userLanguage())) form.addButton(kRequiredWhatsNew, "What's new", false, true);
    const std::intptr_t result = form.runModal(main, requiredPromptProc, 0);
    s.requiredDialog = 0;
    if (result == static_cast<std::intptr_t>(wl::IDOK) && !s.downloadedInstaller.empty()) {
        restartToInstall();
        return;
    }
    halcyte_update::writeUpdateLog("mandatory update declined: closing");
    if (s.hooks.requestClose) s.hooks.requestClose();
}

}  // namespace halcyte_update_ui
