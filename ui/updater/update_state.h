#pragma once
// The updater interface's one state record: the phase of the offer, the stored manifest,
// the download, the popup's windows and hit targets. Lives on the UI thread; only the
// Worker is shared with the check and download threads.

#include "platform/wl/wl_types.h"
#include "services/update/install_info.h"
#include "services/update/update_check.h"
#include "services/update/update_download.h"
#include "services/update/update_manifest.h"
#include "services/update/update_settings.h"
#include "services/update/update_worker.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halcyte_update_ui {

enum class Phase : std::int32_t { Idle = 0, Checking = 1, Available = 2, Downloading = 3, Ready = 4, DownloadFailed = 5, Message = 6 };

// How the controller reaches the studio; empty members count as "no window", "not busy"
// and "nothing to close".
struct HostHooks {
    std::function<wl::WindowHandle()> mainWindow;
    std::function<bool(std::string& reason)> busyReason;
    std::function<void()> requestClose;
};

// The download thread's job and its posted result (kDownloadDoneMessage; the controller
// owns and frees it; `error` is exactly "canceled" when the worker's cancel flag stopped it).
using DownloadJob = halcyte_update::DownloadJob;
using DownloadOutcome = halcyte_update::DownloadOutcome;

inline constexpr std::uint32_t kCheckDoneMessage = halcyte_update::kCheckDoneMessage;  // WM_APP + 0x51
inline constexpr std::uint32_t kDownloadProgressMessage = halcyte_update::kDownloadProgressMessage;
inline constexpr std::uint32_t kDownloadDoneMessage = halcyte_update::kDownloadDoneMessage;
inline constexpr std::uintptr_t kFirstCheckTimer = 1, kPeriodicCheckTimer = 2, kPopupTimer = 3;

// The previous installation's result, as the installer left it.
struct PreviousInstall {
    bool present = false;
    bool ok = false;
    std::string from, version, message;
};

// What a deferred host-integration rerun did at start.
struct HostRerun {
    bool started = false;
    std::vector<std::string> stillRunning;  // "Max" or another host word
};

// The engine the controller drives: threads, files and the installer. The studio fills
// it with the real calls; tests record what is asked. An empty member does nothing.
struct UpdaterEngine {
    std::function<void(std::unique_ptr<halcyte_update::CheckJob>)> runCheck;
    std::function<void(std::unique_ptr<DownloadJob>)> runDownload;
    // The path of a verified download of the file already on disk, else empty.
    std::function<std::string(const halcyte_update::InstallInfo&, const halcyte_update::ManifestFile&)> findVerifiedDownload;
    std::function<HostRerun(const halcyte_update::InstallInfo&)> rerunHostIntegrations;
    std::function<PreviousInstall(const halcyte_update::InstallInfo&)> readPreviousInstall;
    // Starts the installer for when the studio has gone; false with a sentence in `failure`.
    std::function<bool(const halcyte_update::InstallInfo&, const halcyte_update::UpdateManifest&, const std::string& installer,
                       bool relaunch, bool showProgress, std::string& failure)>
        applyUpdate;
    std::function<bool(const std::string& address)> openAddress;
    std::function<std::uint64_t()> fileTimeNow;  // 100-ns ticks since 1601
    std::function<std::uint64_t()> tickMs;       // milliseconds since boot
};

// One clickable area of the popup: 0 primary, 1 secondary, 2 skip, 3 "What's new", 4 close.
struct HitTarget {
    wl::Rect rect{};
    bool visible = false;
};

struct UiState {
    bool started = false;
    halcyte_update::InstallInfo info;
    halcyte_update::UpdateSettings settings;
    HostHooks hooks;
    UpdaterEngine engine;
    wl::WindowHandle messageWindow = 0;
    wl::WindowHandle popupWindow = 0;
    wl::WindowHandle popupOwner = 0;
    std::shared_ptr<Worker> worker;
    bool checkRunning = false, downloadRunning = false;
    Phase phase = Phase::Idle;
    halcyte_update::UpdateManifest manifest;
    bool hasManifest = false;
    bool mandatory = false;
    std::string downloadedInstaller;
    std::string downloadError;
    std::string messageTitle, messageBody;
    std::string statusLine;
    bool popupWanted = false;
    bool restartWhenReady = false;
    bool expiredNoticeShown = false;
    bool restartRequested = false;
    std::uint64_t restartDeadline = 0;
    wl::WindowHandle updatesPage = 0, requiredDialog = 0;
    std::array<HitTarget, 5> targets{};
    int hoverIndex = -1, pressedIndex = -1;
    // What a click on a popup target does (the controller's onPopupAction).
    std::function<void(int index)> popupAction;
};

// The process's one state record.
UiState& uiState();

// The main window when the hook gives a live one, else 0.
wl::WindowHandle liveMainWindow();

// The product name shown to the user.
inline constexpr const char* kProductName = halcyte_update::productDisplayName;

}  // namespace halcyte_update_ui
