#include "ui/updater/update_controller.h"

#include "app/process/switches.h"
#include "platform/os/process_identity.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"
#include "services/update/update_address.h"
#include "services/update/update_log.h"
#include "services/update/version_text.h"
#include "ui/updater/update_popup.h"
#include "ui/updater/whats_new.h"

#include <exception>
#include <filesystem>
#include <memory>
#include <system_error>

namespace halcyte_update_ui {

namespace {

namespace hu = halcyte_update;

constexpr const char* kMessageClass = "HalcyteUpdateMessages";
constexpr std::uint32_t kFirstCheckMs = 4000, kPeriodicCheckMs = 600000, kPopupTickMs = 1000;
constexpr std::uint64_t kRestartWindowMs = 120000;
constexpr std::uint64_t kTicksPerHour = 36000000000ull;

// The first check's delay after the start: HALCYTE_UPDATE_FIRST_CHECK_MS may shorten it (a test's
// studio, which would otherwise wait seconds for its offer); it never grows past the usual.
std::uint32_t firstCheckMs() {
    return static_cast<std::uint32_t>(switches::integer("HALCYTE_UPDATE_FIRST_CHECK_MS", kFirstCheckMs, 0, kFirstCheckMs));
}

std::uint64_t nowFileTime() {
    const UiState& s = uiState();
    return s.engine.fileTimeNow ? s.engine.fileTimeNow() : hu::fileTimeNow();
}

std::uint64_t nowTick() {
    const UiState& s = uiState();
    return s.engine.tickMs ? s.engine.tickMs() : os_process::millisecondsSinceBoot();
}

void saveSettings() {
    const UiState& s = uiState();
    if (!s.info.dataFolder.empty()) hu::saveUpdateSettings(s.info.dataFolder, s.settings);
}

bool askBusy(std::string& reason) {
    const UiState& s = uiState();
    reason.clear();
    return s.hooks.busyReason && s.hooks.busyReason(reason);
}

void showMessage(const std::string& title, const std::string& body) {
    UiState& s = uiState();
    s.phase = Phase::Message;
    s.messageTitle = title;
    s.messageBody = body;
    showUpdatePopup();
}

std::intptr_t messageProc(wl::WindowHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    switch (message) {
        case wl::WM_TIMER:
            onTimer(wParam);
            return 0;
        case kCheckDoneMessage:
            onCheckFinished(reinterpret_cast<hu::CheckOutcome*>(lParam));
            return 0;
        case kDownloadProgressMessage:
            refreshUpdateWindows();
            return 0;
        case kDownloadDoneMessage:
            onDownloadFinished(reinterpret_cast<DownloadOutcome*>(lParam));
            return 0;
        default:
            return wl::defWindowProc(window, message, wParam, lParam);
    }
}

wl::WindowHandle createMessageWindow() {
    if (!wl::isClassRegistered(kMessageClass)) {
        wl::WindowClass windowClass;
        windowClass.name = kMessageClass;
        windowClass.procedure = messageProc;
        if (!wl::registerClass(windowClass)) return 0;
    }
    return wl::createWindowEx(0, kMessageClass, "", 0, 0, 0, 0, 0, 0, 0);
}

// The note about hosts that kept the previous integration; empty when none.
std::string hostNote(const std::vector<std::string>& stillRunning) {
    if (stillRunning.empty()) return {};
    const std::string hosts = hostListText(stillRunning);
    return hosts + " was open while Halcyte was installed, so its Halcyte toolbar and Live Link were NOT updated: it still runs "
                   "the previous version. Close " + hosts + ", then start Halcyte once: it finishes the update by itself.";
}

void showPreviousInstall(const PreviousInstall& result, const HostRerun& rerun, const std::string& note) {
    const UiState& s = uiState();
    std::string title, body;
    if (result.ok && hu::compareVersions(s.info.installedVersion, result.version) >= 0) {
        title = std::string(kProductName) + " was updated to " + result.version;
        body = "Updated from " + result.from + ". ";
        body += !note.empty()     ? note
                : rerun.started ? "Your 3ds Max / Blender toolbars are being updated now."
                                : "Your 3ds Max / Blender toolbars were updated too.";
    } else {
        title = "The update to " + result.version + " could not be installed";
        body = (result.message.empty() ? std::string("Unknown error.") : result.message) + " It is retried when you close the app.";
    }
    hu::writeUpdateLog("last apply: ok=" + std::string(result.ok ? "1" : "0") + " " + result.from + " -> " + result.version + " " +
                       result.message);
    showMessage(title, body);
}

// Runs a job-starting call; a thread that cannot be made is logged and undone by `undo`.
template <typename Start, typename Undo>
void startThread(const char* what, Start start, Undo undo) {
    try {
        start();
    } catch (const std::exception& error) {
        hu::writeUpdateLog(std::string(what) + " could not start: " + error.what());
        undo();
    }
}

}  // namespace

std::string hostListText(const std::vector<std::string>& hosts) {
    std::string text;
    for (const std::string& host : hosts) {
        if (!text.empty()) text += " and ";
        text += host == "Max" ? "3ds Max" : "Blender";
    }
    return text;
}

std::string statusLineFor(const hu::CheckOutcome& outcome, const std::string& installedVersion, const std::string& channel) {
    const std::string p = kProductName, v = outcome.manifest.version;
    switch (outcome.status) {
        case hu::CheckStatus::UpToDate:
            return p + " is up to date (" + installedVersion + ", " + channel + " channel)." +
                   (outcome.detail.empty() ? "" : " " + outcome.detail);
        case hu::CheckStatus::Available: return p + " " + v + " is available.";
        case hu::CheckStatus::Skipped: return p + " " + v + " is available (skipped).";
        case hu::CheckStatus::Deferred: return p + " " + v + " is available (reminder postponed).";
        case hu::CheckStatus::NotInRollout: return p + " " + v + " is rolling out gradually; it reaches this computer later.";
        case hu::CheckStatus::Error: return "Could not check for updates. Check the internet connection and try again later.";
        case hu::CheckStatus::Disabled: return outcome.detail;
        case hu::CheckStatus::Expired: return hu::checkFailedHint();
    }
    return {};
}

void start(const hu::InstallInfo& info, HostHooks hooks, UpdaterEngine engine) {
    UiState& s = uiState();
    s.started = true;
    s.info = info;
    s.hooks = std::move(hooks);
    s.engine = std::move(engine);
    s.worker = std::make_shared<Worker>();
    s.popupAction = onPopupAction;
    if (!s.info.dataFolder.empty()) {
        std::error_code ignored;
        std::filesystem::create_directories(s.info.dataFolder, ignored);
        hu::setUpdateLogPath(std::filesystem::path(s.info.dataFolder) / "update.log");
        s.settings = hu::loadUpdateSettings(s.info.dataFolder);
    }
    hu::writeUpdateLog(std::string("start ") + hu::productWord + " version=" +
                       (s.info.installedVersion.empty() ? "dev" : s.info.installedVersion) + " channel=" + s.settings.channel +
                       " enabled=" + (s.info.enabled ? "yes" : "no (" + s.info.disabledReason + ")"));
    s.messageWindow = createMessageWindow();
    s.worker->messageWindow = s.messageWindow;
    if (!s.info.enabled || s.info.dataFolder.empty()) return;

    HostRerun rerun;
    if (s.engine.rerunHostIntegrations) rerun = s.engine.rerunHostIntegrations(s.info);
    const std::string note = hostNote(rerun.stillRunning);
    PreviousInstall previous;
    if (s.engine.readPreviousInstall) previous = s.engine.readPreviousInstall(s.info);
    if (previous.present) showPreviousInstall(previous, rerun, note);
    else if (!note.empty()) showMessage(hostListText(rerun.stillRunning) + " still uses the previous Halcyte tools", note);
    if (s.messageWindow) {
        wl::setTimer(s.messageWindow, kFirstCheckTimer, firstCheckMs());
        wl::setTimer(s.messageWindow, kPeriodicCheckTimer, kPeriodicCheckMs);
    }
}

void rebind() {
    UiState& s = uiState();
    if (s.popupWindow && wl::isWindow(s.popupWindow) && liveMainWindow() != s.popupOwner) {
        wl::destroyWindow(s.popupWindow);
        s.popupWindow = 0;
    }
    if (s.popupWanted) showUpdatePopup();
}

void onTimer(std::uintptr_t id) {
    UiState& s = uiState();
    const bool mayCheck = s.settings.autoCheck && s.info.enabled;
    if (id == kFirstCheckTimer) {
        wl::killTimer(s.messageWindow, kFirstCheckTimer);
        if (mayCheck) startCheck(false, true);
    } else if (id == kPeriodicCheckTimer) {
        if (!mayCheck) return;
        const std::uint64_t last = hu::parseTicks(s.settings.lastCheck);
        const std::uint64_t interval = static_cast<std::uint64_t>(s.settings.intervalHours) * kTicksPerHour;
        if (nowFileTime() - last >= interval) startCheck(false, false);
    } else if (id == kPopupTimer) {
        if (s.popupWanted && s.popupWindow && wl::isWindow(s.popupWindow)) {
            std::string reason;
            if (s.restartWhenReady && s.phase == Phase::Ready && !askBusy(reason)) {
                restartToInstall();
                return;
            }
            layoutUpdatePopup();
            wl::invalidateRect(s.popupWindow, nullptr, false);
            return;
        }
        wl::killTimer(s.messageWindow, kPopupTimer);
        if (s.popupWanted) showUpdatePopup();
    }
}

void startCheck(bool interactive, bool allowBlockingPrompt) {
    UiState& s = uiState();
    if (s.checkRunning || !s.messageWindow) return;
    s.checkRunning = true;
    const Phase before = s.phase;
    if (s.phase == Phase::Idle || s.phase == Phase::DownloadFailed) s.phase = Phase::Checking;
    s.statusLine = "Checking for updates...";
    auto job = std::make_unique<hu::CheckJob>();
    job->worker = s.worker;
    job->info = s.info;
    job->settings = s.settings;
    job->interactive = interactive;
    job->allowBlockingPrompt = allowBlockingPrompt;
    startThread("update check", [&] { if (s.engine.runCheck) s.engine.runCheck(std::move(job)); },
                [&] {
                    s.checkRunning = false;
                    s.phase = before;
                });
}

void startDownload() {
    UiState& s = uiState();
    if (s.downloadRunning || !s.hasManifest || !s.messageWindow) return;
    const hu::ManifestFile* file = hu::installerFile(s.manifest);
    if (!file) return;
    const std::string found = s.engine.findVerifiedDownload ? s.engine.findVerifiedDownload(s.info, *file) : std::string();
    if (!found.empty()) {
        s.downloadedInstaller = found;
        s.phase = Phase::Ready;
        return;
    }
    s.downloadRunning = true;
    s.phase = Phase::Downloading;
    s.downloadError.clear();
    s.worker->cancel = false;
    s.worker->received = 0;
    s.worker->total = file->size;
    auto job = std::make_unique<DownloadJob>();
    job->worker = s.worker;
    job->info = s.info;
    job->settings = s.settings;
    job->file = *file;
    job->version = s.manifest.version;
    startThread("update download", [&] { if (s.engine.runDownload) s.engine.runDownload(std::move(job)); },
                [&] {
                    s.downloadRunning = false;
                    s.phase = Phase::Available;
                });
}

void onCheckFinished(hu::CheckOutcome* raw) {
    const std::unique_ptr<hu::CheckOutcome> outcome(raw);
    if (!outcome) return;
    UiState& s = uiState();
    s.checkRunning = false;
    if (s.phase == Phase::Checking) s.phase = Phase::Idle;
    const std::size_t mark = outcome->detail.find('\x01');
    if (mark != std::string::npos) {
        s.settings.lastCheck = outcome->detail.substr(mark + 1);
        outcome->detail.resize(mark);
        saveSettings();
    }
    if (!outcome->newestSigned.empty() && outcome->newestSigned != s.settings.newestSigned) {
        s.settings.newestSigned = outcome->newestSigned;
        saveSettings();
    }
    s.statusLine = statusLineFor(*outcome, s.info.installedVersion, s.settings.channel);
    const std::string updatesTitle = std::string(kProductName) + " updates";

    if (outcome->status == hu::CheckStatus::Available) {
        const std::string& v = outcome->manifest.version;
        if (!s.hasManifest || s.manifest.version != v) {
            s.worker->cancel = true;
            // The stopped download keeps its record, whose cancel flag stays set; the next one
            // gets a record of its own, so starting it cannot clear that flag again.
            if (s.downloadRunning) {
                const wl::WindowHandle window = s.messageWindow;
                s.worker = std::make_shared<Worker>();
                s.worker->messageWindow = window;
            }
            s.downloadedInstaller.clear();
            s.downloadRunning = false;
            s.restartWhenReady = false;
        }
        s.manifest = outcome->manifest;
        s.hasManifest = true;
        s.mandatory = outcome->mandatory;
        if (outcome->interactive && !s.mandatory && !s.settings.skippedVersion.empty() &&
            hu::compareVersions(s.settings.skippedVersion, v) == 0) {
            s.settings.skippedVersion.clear();
            saveSettings();
        }
        const hu::ManifestFile* file = hu::installerFile(s.manifest);
        if (s.downloadedInstaller.empty() && file && s.engine.findVerifiedDownload)
            s.downloadedInstaller = s.engine.findVerifiedDownload(s.info, *file);
        if (!s.downloadedInstaller.empty()) {
            s.phase = Phase::Ready;
        } else if (s.downloadRunning) {
            s.phase = Phase::Downloading;
        } else {
            s.phase = Phase::Available;
            if (!s.settings.autoDownload && !s.mandatory) {
                showUpdatePopup();
                refreshUpdateWindows();
                return;
            }
            startDownload();
        }
        if (s.mandatory && outcome->allowBlockingPrompt) {
            showRequiredUpdatePrompt();
            return;
        }
        showUpdatePopup();
        refreshUpdateWindows();
        return;
    }
    if (outcome->status == hu::CheckStatus::Expired && !outcome->interactive) {
        if (!s.expiredNoticeShown && !s.popupWanted && !s.updatesPage && !s.requiredDialog &&
            (s.phase == Phase::Idle || s.phase == Phase::DownloadFailed)) {
            s.expiredNoticeShown = true;
            showMessage(updatesTitle, s.statusLine);
        }
        refreshUpdateWindows();
        return;
    }
    if (outcome->interactive && !s.updatesPage) showMessage(updatesTitle, s.statusLine);
    refreshUpdateWindows();
}

void onDownloadFinished(DownloadOutcome* raw) {
    const std::unique_ptr<DownloadOutcome> outcome(raw);
    if (!outcome) return;
    UiState& s = uiState();
    // The end of a download of a version no longer offered changes nothing, not even the
    // running flag of the download that replaced it.
    if (s.hasManifest && outcome->version != s.manifest.version) return;
    s.downloadRunning = false;
    if (!s.hasManifest) return;
    const bool showWanted = s.popupWanted || s.restartWhenReady || s.mandatory;
    if (outcome->ok) {
        s.downloadedInstaller = outcome->path;
        s.phase = Phase::Ready;
        if (s.requiredDialog) {
            refreshUpdateWindows();
            return;
        }
        if (s.restartWhenReady) {
            std::string reason;
            if (!askBusy(reason)) {
                restartToInstall();
                return;
            }
            hu::writeUpdateLog("ui restart deferred: " + reason + " (installs when idle or at exit)");
        }
        if (!isAvailableVersionSkipped() && showWanted) showUpdatePopup();
        refreshUpdateWindows();
        return;
    }
    if (outcome->error == "canceled") {
        if (s.phase == Phase::Downloading) s.phase = Phase::Available;
        refreshUpdateWindows();
        return;
    }
    s.downloadError = hu::maskUpdateUrls(outcome->error);
    s.phase = Phase::DownloadFailed;
    hu::writeUpdateLog("download failed: " + outcome->error);
    if (!s.requiredDialog && showWanted) showUpdatePopup();
    refreshUpdateWindows();
}

void restartToInstall() {
    UiState& s = uiState();
    if (s.downloadedInstaller.empty()) return;
    std::string reason;
    if (askBusy(reason)) {
        hu::writeUpdateLog("ui restart deferred: " + reason);
        return;
    }
    const std::uint64_t expires = static_cast<std::uint64_t>(s.manifest.expires);
    if (s.hasManifest && s.manifest.expires != 0 &&
        expires + hu::kTicksPerDay < hu::trustedNow(s.settings, nowFileTime())) {
        hu::writeUpdateLog("ui restart refused: the manifest of " + s.manifest.version + " has expired");
        s.manifest = {};
        s.hasManifest = false;
        s.downloadedInstaller.clear();
        s.mandatory = false;
        s.statusLine = hu::checkFailedHint();
        showMessage(std::string(kProductName) + " updates", s.statusLine);
        return;
    }
    s.restartRequested = true;
    s.restartDeadline = nowTick() + kRestartWindowMs;
    hu::writeUpdateLog("restart requested to install " + (s.hasManifest ? s.manifest.version : std::string()));
    hideUpdatePopup();
    if (s.hooks.requestClose) s.hooks.requestClose();
}

void onPopupAction(int index) {
    UiState& s = uiState();
    switch (index) {
        case 0:
            if (s.phase == Phase::DownloadFailed) {
                startDownload();
            } else if (s.phase == Phase::Ready) {
                restartToInstall();
            } else {
                s.restartWhenReady = true;
                hu::writeUpdateLog("ui update now (phase " + std::to_string(static_cast<int>(s.phase)) + ")");
                if (!s.downloadRunning) startDownload();
                if (s.phase == Phase::Ready) restartToInstall();
            }
            refreshUpdateWindows();
            return;
        case 1:
        case 4:
            if (s.phase == Phase::Message) {
                s.phase = !s.downloadedInstaller.empty() ? Phase::Ready : s.downloadRunning ? Phase::Downloading : Phase::Idle;
                s.messageTitle.clear();
            } else if (s.hasManifest && !s.mandatory) {
                s.settings.remindAfter = std::to_string(nowFileTime() + hu::kTicksPerDay);
                saveSettings();
            }
            if (s.phase == Phase::DownloadFailed) s.phase = Phase::Idle;
            hideUpdatePopup();
            return;
        case 2:
            if (!s.hasManifest || s.mandatory) return;
            s.settings.skippedVersion = s.manifest.version;
            saveSettings();
            hu::writeUpdateLog("skip version " + s.manifest.version);
            s.worker->cancel = true;
            s.restartWhenReady = false;
            hideUpdatePopup();
            return;
        case 3:
            showWhatsNew();
            return;
        default:
            return;
    }
}

void refreshUpdateWindows() {
    UiState& s = uiState();
    if (s.popupWindow && wl::isWindow(s.popupWindow) && wl::isWindowVisible(s.popupWindow)) {
        layoutUpdatePopup();
        wl::invalidateRect(s.popupWindow, nullptr, false);
    }
    for (const wl::WindowHandle open : {s.updatesPage, s.requiredDialog})
        if (open && wl::isWindow(open)) wl::postMessage(open, wl::WM_TIMER, 1, 0);
}

bool isAvailableVersionSkipped() {
    const UiState& s = uiState();
    return s.hasManifest && !s.mandatory && !s.settings.skippedVersion.empty() &&
           hu::compareVersions(s.settings.skippedVersion, s.manifest.version) == 0;
}

bool isStarted() { return uiState().started; }

void installUpdateAtExit() {
    UiState& s = uiState();
    if (!s.started || !s.info.enabled || s.downloadedInstaller.empty() || !s.hasManifest) return;
    if (s.worker) {
        s.worker->cancel = true;
        s.worker->messageWindow = 0;
    }
    if (isAvailableVersionSkipped()) {
        hu::writeUpdateLog("exit: " + s.manifest.version + " skipped, not installed");
        return;
    }
    bool relaunch = false;
    if (s.restartRequested && nowTick() < s.restartDeadline) relaunch = true;
    else if (!s.settings.installOnExit && !s.mandatory) {
        hu::writeUpdateLog("exit: installOnExit is off");
        return;
    }
    std::string failure = "the installer cannot be started by this build";
    const bool started = s.engine.applyUpdate &&
                         s.engine.applyUpdate(s.info, s.manifest, s.downloadedInstaller, relaunch, relaunch, failure);
    if (!started) hu::writeUpdateLog("exit: could not start the installer: " + failure);
}

void resetUpdaterForTests() {
    UiState& s = uiState();
    if (s.popupWindow && wl::isWindow(s.popupWindow)) wl::destroyWindow(s.popupWindow);
    if (s.messageWindow && wl::isWindow(s.messageWindow)) wl::destroyWindow(s.messageWindow);
    if (s.worker) s.worker->messageWindow = 0;
    s = UiState{};
}

}  // namespace halcyte_update_ui
