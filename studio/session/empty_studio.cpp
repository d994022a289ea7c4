/*
 * Runs the studio with no scene open until a project is to be opened or the window goes away.
 * After setting up the shell it loops: pump messages, then look for a project from the user, from
 * a Live Link switch, or from a Direct stream. A user or Live Link project has its scene read here
 * first, so a failed read keeps this loop running instead of ending it. The result is the project,
 * with the read scene left in the session inputs, or nothing when the studio closes.
 */
#include "studio/session/empty_studio.h"
#include "services/host_integrations/host_profile_watch.h"

#include <chrono>
#include <iostream>

#include "app/process/log_stream.h"
#include "app/process/start_gate.h"
#include "platform/wl/dialog.h"
#include "platform/wl/input.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"
#include "scene/asset.h"
#include "live/link/session.h"
#include "live/ingest/scene_ingest.h"
#include "studio/direct/stream.h"
#include "studio/live/empty_live.h"
#include "studio/session/open_failure.h"
#include "studio/session/background.h"
#include "studio/session/diagnostics.h"
#include "studio/session/inputs.h"
#include "studio/session/shell.h"
#include "studio/session/state.h"
#include "studio/viewport/switch_fade.h"
#include "studio/tools/live_pending.h"
#include "studio/tools/startup_splash.h"
#include "studio/viewport/window.h"
#include "ui/timeline/animation_panel.h"


namespace {

// The host's answers leave on every way out of the empty studio.
struct LiveFlush {
    // Null when Live Link is not in use, and then nothing is flushed.
    LiveLinkSession* link;
    ~LiveFlush() {
        if (link) link->flushOutput();
    }
};

// The resource use as the empty studio ends, whichever way it leaves.
struct EndResources {
    // Must be set before each return that carries a project, because the destructor picks the log
    // tag from it.
    bool opened = false;  // a project is returned
    ~EndResources() { logResourceUse(opened ? "empty-end-open" : "empty-end"); }
};

}  // namespace

std::optional<StudioProject> startEmptyStudio(SessionInputs& in) {
    StudioShell& shell = studioShell();
    // From here on a null link stands for offline, absent and not listening alike, and the loop
    // tests only the pointer.
    LiveLinkSession* link = !in.offline && in.liveLink && in.liveLink->listening() ? in.liveLink : nullptr;
    LiveFlush flush{link};
    // A quit posted while the last session ended does not end the empty studio.
    {
        wl::Message m;
        // Each message is removed from the queue; quits are dropped and the others still reach
        // their windows.
        while (wl::peekMessage(m, true))
            if (m.message != wl::WM_QUIT) wl::dispatchMessage(m);
    }
    logResourceUse("empty-start");
    timeline::resetAnimationState();
    // Declared after flush, so it is destroyed first: the resource line is written before the
    // host's answers go out.
    EndResources end;
    const auto t0 = std::chrono::steady_clock::now();
    session_state::stopDemoOrbit();
    session_state::liveCamera() = CameraState{};
    switch_fade::releaseKeptFrame();
    const StudioProject defaults;
    shell.build(defaults, 1, viewport_window::viewportWndProc);
    shell.showEmptyState(true);
    if (in.liveLink) beginEmptyLiveLink(*in.liveLink, in.offline);
    const wl::WindowHandle root = shell.rootWindow();
    // The window can still be showing from an earlier session, and is then left as it is.
    if (!wl::isWindowVisible(root)) wl::showWindow(root, wl::SW_SHOWNORMAL);
    wl::updateWindow(root);
    studio::closeLiveSplash();
    log_stream::writeLine(std::string("EMPTY READY ") +
                          (in.offline ? std::string("offline") : "localhost:" + std::to_string(in.livePort)) +
                          " ms=" +
                          std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - t0).count()));
    releaseStartGate("empty-ready");
    // A Live Link host that started this studio names the status file of its export; while
    // its stream still runs, a later empty studio shows it again.
    if (std::optional<std::filesystem::path> pending = pendingTextAtStart(
            livePendingText(), in.offline, directHolder().server != nullptr, studio::livePendingPathFromEnvironment()))
        studio::startLivePending(*pending);
    for (;;) {
        // The timeout keeps the polling below going when no input arrives, about ten rounds a
        // second.
        wl::waitForInput(std::chrono::milliseconds(100));
        wl::Message m;
        bool quit = false;
        while (wl::peekMessage(m, true)) {
            if (m.message == wl::WM_QUIT) {
                quit = true;
                break;
            }
            // The shell sees a message first, then dialog navigation, and only what both leave is
            // dispatched. The root window is asked for anew each time because a dispatched message
            // may have destroyed it.
            if (shell.preTranslate(m)) continue;
            if (shell.rootWindow() && wl::isDialogMessage(shell.rootWindow(), m)) continue;
            wl::translateMessage(m);
            wl::dispatchMessage(m);
        }
        if (quit || !shell.rootWindow()) return std::nullopt;
        studio::pollLivePending(false);
        // The empty studio draws no frames: it looks for the host profile watcher's message here.
        if (std::optional<std::string> hostMessage = host_integrations::takeHostProfileMessage())
            shell.setStatusMessage(*hostMessage);
        // A user's request goes first: the link is not polled in that round, and liveId stays -1.
        // Below, a liveId of 0 or more marks a project that came from the host.
        std::optional<StudioProject> requested = shell.takeRequestedProject();
        std::int32_t liveId = -1;
        if (!requested && link) {
            link->poll();
            if (std::optional<std::filesystem::path> pending = takeHostPendingText(*link, livePendingText()))
                studio::startLivePending(*pending);
            requested = takeEmptyLiveSwitch(*link, liveId);
        }
        if (!requested) {
            if (!link) continue;
            // No frame is drawn here, so -1 is passed where a frame would be named.
            link->answerRenderedFrame(-1);
            // Tried only when neither the user nor the host asked for a project. It returns
            // directly, without the scene read below.
            if (std::optional<StudioProject> direct = openReadyDirectStream(in)) {
                end.opened = true;
                return direct;
            }
            continue;
        }
        if (liveId >= 0) studio::markLivePendingLoading();
        shell.setStatusMessage("Checking scene data...");
        try {
            in.prefetchedScene = readAssetResponsive(shell.rootWindow(), *requested);
        } catch (const std::exception& e) {
            // The failed read assigned nothing, so a scene left from before would otherwise stay
            // in the inputs.
            in.prefetchedScene.reset();
            std::cerr << "SCENE OPEN REJECTED: " << e.what() << std::endl;
            shell.setStatusMessage("The scene could not be opened. No scene is open.");
            // A host's request is rejected over the link with the failure shown in the pending
            // view; a user's own request gets a failure report on the window instead.
            if (liveId >= 0) {
                link->resolveRejection(liveId, std::string("Scene switch failed: ") + e.what());
                studio::markLivePendingFailed(std::string("Halcyte could not open the prepared scene:\n") + e.what() +
                                              "\n\nThis window stays open. Press Live Link in 3ds Max or Blender to try again.");
            } else {
                reportStartupFailure(shell.rootWindow(), std::string("Halcyte could not open the scene:\n\n") + e.what(),
                                     "Open scene");
            }
            continue;
        }
        // The window may have been closed while the scene was being read.
        if (!shell.rootWindow()) return std::nullopt;
        if (liveId >= 0) {
            // The switch is answered only after the scene has been read, as a failed read has
            // already sent its rejection above.
            link->answerSwitchRequest(liveId);
            // The prepared scene replaces the Direct picture.
            if (directHolder().server) directHolder().server->retire();
        }
        // Assigned for user projects too, so a true value from an earlier live opening does not
        // carry over.
        in.liveOpened = liveId >= 0;
        log_stream::writeLine(std::string("EMPTY OPEN source=") + (liveId >= 0 ? "live" : "user") +
                              " scene=" + requested->scenePath.string());
        end.opened = true;
        return requested;
    }
}
