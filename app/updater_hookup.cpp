#include "app/updater_hookup.h"

#include "live/link/session.h"
#include "platform/os/process_identity.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"
#include "services/host_integrations/host_rerun.h"
#include "services/update/apply_update.h"
#include "services/update/update_download.h"
#include "services/update/update_worker.h"
#include "studio/shell/shell_state.h"
#include "studio/shell/studio_shell.h"
#include "ui/desktop_open.h"
#include "ui/queue/render_workspace.h"
#include "ui/updater/updater_entry.h"

#include <thread>

namespace {

namespace hu = halcyte_update;
namespace ui = halcyte_update_ui;

const LiveLinkSession* g_liveLink = nullptr;

ui::HostHooks makeHooks() {
    ui::HostHooks hooks;
    hooks.mainWindow = [] { return studio::shellMainWindow(); };
    hooks.busyReason = [](std::string& reason) {
        // A high-quality render runs in the studio (the shell's and the workspace's flags) or in a
        // background render child outside a queue run; the queue likewise.
        const auto& s = studio::shellState();
        const render_queue::RenderQueueRunState& run = render_queue::renderRunState();
        if (s.hqRenderRunning || run.highQualityActive || (run.backgroundChild && !run.queueRunning))
            reason = "a high-quality render is running";
        else if (s.queueRenderRunning || run.queueRunning) reason = "the render queue is running";
        else if (g_liveLink && g_liveLink->connected()) reason = "Live Link is connected";
        else return false;
        return true;
    };
    hooks.requestClose = [] {
        if (const wl::WindowHandle main = studio::shellMainWindow()) wl::postMessage(main, wl::WM_CLOSE, 0, 0);
    };
    return hooks;
}

ui::UpdaterEngine makeEngine() {
    ui::UpdaterEngine engine;
    engine.runCheck = [](std::unique_ptr<hu::CheckJob> job) { std::thread(hu::runCheckWorker, std::move(job)).detach(); };
    engine.runDownload = [](std::unique_ptr<hu::DownloadJob> job) { std::thread(hu::runDownloadWorker, std::move(job)).detach(); };
    engine.findVerifiedDownload = [](const hu::InstallInfo& info, const hu::ManifestFile& file) {
        return hu::findVerifiedDownload(info, file).string();
    };
    engine.rerunHostIntegrations = [](const hu::InstallInfo& info) {
        const hu::HostRerunResult result = hu::rerunDeferredHostIntegrations(info);
        return ui::HostRerun{result.started, result.stillRunning};
    };
    engine.readPreviousInstall = [](const hu::InstallInfo& info) {
        const hu::LastApplyResult r = hu::readLastApplyResult(info);
        return ui::PreviousInstall{r.present, r.ok, r.from, r.version, r.message};
    };
    engine.applyUpdate = [](const hu::InstallInfo& info, const hu::UpdateManifest& manifest, const std::string& installer,
                            bool relaunch, bool showProgress, std::string& failure) {
        return hu::applyUpdate(info, manifest, installer, relaunch, showProgress, failure);
    };
    engine.openAddress = [](const std::string& address) { return desktop_open::openWithDesktop(address); };
    engine.tickMs = [] { return os_process::millisecondsSinceBoot(); };
    return engine;
}

}  // namespace

void installUpdaterHookup() { ui::setUpdaterFactories(makeHooks, makeEngine); }

void setUpdaterLiveLinkSession(const LiveLinkSession* liveLink) { g_liveLink = liveLink; }
