// The host's switch to another scene or project: the requested scene is read while the
// current one stays live; only a scene that could be read ends the session.
#include <chrono>
#include <exception>
#include <optional>

#include "app/process/log_stream.h"
#include "live/link/session.h"
#include "renderer/renderer.h"
#include "scene/asset.h"
#include "storage/camera_merge.h"
#include "storage/project_file.h"
#include "studio/direct/session.h"
#include "studio/direct/stream.h"
#include "studio/live/steps.h"
#include "studio/live/switch_cards.h"
#include "studio/session/background.h"
#include "studio/session/inputs.h"
#include "studio/session/shell.h"
#include "studio/session/state.h"
#include "studio/viewport/switch_fade.h"
#include "ui/cameras/host_cameras.h"
#include "ui/cameras/saved_cameras.h"

namespace {

// The project the host asked for: a project file is read, any other path is a scene.
// In a Direct session the streamed scene was only a stand-in: the requested project is
// taken whole (its clippers, overrides and cards), and a bare scene keeps the current view.
// Otherwise the studio's current state moves to the requested scene, without the overrides
// and animation that belonged to the old scene.
StudioProject requestedProject(const std::filesystem::path& path, StudioShell& shell, const StudioProject& current,
                               bool direct) {
    const bool file = path.extension() == ".pstudio";
    std::optional<StudioProject> requested;
    if (file) requested = storage::loadStudioProject(path);
    if (direct) {
        if (requested) {
            StudioProject project = *requested;
            if (isHostCameraSyncEnabled()) {
                const std::vector<CameraBookmark> now = cameras::savedCameras();
                const bool live = cameras::hostCameraSyncActive();
                if (std::optional<std::vector<CameraBookmark>> cards = directSwitchCards(project.cameras, now, live))
                    project.cameras = std::move(*cards);
                log_stream::Line("CAMERA CARDS AT SWITCH")
                    .field("count", project.cameras.size())
                    .field("live_host", live)
                    .field("direct", 1)
                    .write();
            }
            return project;
        }
        StudioProject project;
        project.scenePath = path;
        project.camera = session_state::liveCamera();
        return project;
    }
    StudioProject project = shell.captureProject().value_or(current);
    project.scenePath = requested ? requested->scenePath : path;
    project.camera = session_state::liveCamera();
    project.materials.clear();
    project.lightOverrides.clear();
    project.animation = AnimationTimeline();
    // The requested project's own cards join the studio's.
    if (requested) {
        try {
            storage::mergeCameraBookmarks(project.cameras, requested->cameras, -1);
        } catch (const std::exception& e) {
            log_stream::Line("CAMERA CARDS AT SWITCH not merged:").raw(" " + log_stream::escapeValue(e.what())).write();
        }
    }
    return project;
}

// The picture stays on screen until the next scene's first frame; without it the switch
// goes on and the next scene shows when ready.
void keepPictureForSwitch(FadeSource& picture, StudioShell& shell, SessionInputs& in, LiveLoopState& live) {
    live.switchKeptPicture = true;
    try {
        std::uint32_t width = 0, height = 0;
        std::vector<std::uint8_t> pixels = picture.readPixels(width, height);
        switch_fade::keepPicture(std::move(pixels), width, height, shell.viewport());
        in.sceneSwitch = true;
        log_stream::writeLine("LIVE SWITCH KEEP SHELL frame=" + std::to_string(width) + "x" + std::to_string(height));
    } catch (const std::exception& e) {
        switch_fade::releaseKeptFrame();
        in.sceneSwitch = false;
        log_stream::writeLine(std::string("LIVE SWITCH KEEP SHELL failed: ") + log_stream::escapeValue(e.what()));
    }
}

}  // namespace

bool switchSceneForHost(LiveLinkSession& link, SessionInputs& in, StudioShell& shell, const StudioProject& current,
                        Renderer& renderer, FadeSource& picture, LiveLoopState& live,
                        std::optional<StudioProject>& result) {
    const std::int32_t seq = live.seq;
    const auto t0 = std::chrono::steady_clock::now();
    try {
        const std::optional<std::filesystem::path> path = link.takeSwitchPath();
        if (!path) return false;
        // A streamed scene may become the prepared one; else its stream is over.
        DirectHolder& direct = directHolder();
        const bool streamed = direct.sessionRunning && direct.server;
        StudioProject project = requestedProject(*path, shell, current, direct.sessionRunning);
        int adopted = 0;
        if (streamed) {
            adopted = switchDirectSession(renderer, link, project, seq, in.offline, [&] {
                switch_fade::keepPicture(renderer.readPresentedPixels(), static_cast<std::uint32_t>(renderer.width()),
                                         static_cast<std::uint32_t>(renderer.height()), shell.viewport());
            });
            if (adopted == 1) {
                in.lastSessionProject = project;
                live.seq = -1;
                result = std::move(project);
                return true;
            }
        }
        // The stream's picture stays answering while the prepared scene is read.
        in.prefetchedScene = streamed ? readAssetResponsive(shell.rootWindow(), project)
                                      : std::make_unique<Asset>(project.scenePath);
        in.lastSessionProject = project;
        in.liveOpened = true;
        if (adopted != 2) link.answerSwitchRequest(seq);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        if (streamed) direct.server->retire();
        log_stream::Line(streamed ? "DIRECT SWITCH to the prepared scene" : "LIVE SWITCH")
            .field("seq", seq)
            .text("scene", project.scenePath.string())
            .field("asset_ms", ms)
            .write();
        if (switch_fade::keepShellEnabled()) {
            shell.setStatusActivity("Updating the scene  \u00b7  the view stays until it is ready", -1.0f);
            keepPictureForSwitch(picture, shell, in, live);
        }
        live.seq = -1;
        result = std::move(project);
        return true;
    } catch (const std::exception& e) {
        in.prefetchedScene.reset();
        in.lastSessionProject.reset();
        link.resolveRejection(seq, std::string("Scene switch failed: ") + e.what());
        live.seq = -1;
        shell.setStatusMessage("Live Link: scene switch failed, current scene kept.");
        return false;
    }
}
