#include "studio/session/material_steps.h"
#include "studio/session/loop.h"

#include <poll.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <string>

#include "app/process/executable_path.h"
#include "app/process/exit_sequence.h"
#include "app/process/log_stream.h"
#include "app/process/start_gate.h"
#include "gpu/adapter_memory.h"
#include "gpu/fence_wait.h"
#include "platform/wl/dialog.h"
#include "platform/wl/input.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"
#include "renderer/renderer.h"
#include "renderer/scene_build/context.h"
#include "scene/asset.h"
#include "scene/default_camera.h"
#include "live/link/session.h"
#include "ui/states/scene_state_store.h"
#include "ui/states/state_switch.h"
#include "ui/states/state_transition.h"
#include "ui/documents/session_settings.h"
#include "scene/scene_key.h"
#include "studio/session/cached_open.h"
#include "studio/session/early_renderer.h"
#include "studio/session/fault_probes.h"
#include "studio/session/hdri_load_step.h"
#include "studio/session/frame_pacing.h"
#include "studio/recovery/gpu.h"
#include "studio/render/high_quality.h"
#include "studio/viewport/interactive_resize.h"
#include "studio/session/ui_requests.h"
#include "studio/viewport/region_hookup.h"
#include "ui/render/render_region.h"
#include "studio/live/steps.h"
#include "studio/live/outbox_router.h"
#include "studio/session/memory_notices.h"
#include "studio/session/owners_prefetch.h"
#include "studio/session/perf_log.h"
#include "studio/progressive/handover.h"
#include "studio/recovery/replay.h"
#include "studio/recovery/render.h"
#include "services/problem_report_step.h"
#include "studio/session/background_release.h"
#include "studio/session/card_thumbnail_step.h"
#include "studio/live/animation_messages.h"
#include "studio/session/animation_step.h"
#include "studio/session/proxy_playback.h"
#include "ui/timeline/animation_panel.h"
#include "ui/timeline/host_frames.h"
#include "studio/direct/session.h"
#include "studio/session/diagnostics.h"
#include "studio/session/render_job_hookup.h"
#include "studio/session/renderer_build.h"
#include "studio/session/scene_readiness.h"
#include "studio/session/opening_status.h"
#include "studio/session/scene_warmup.h"
#include "studio/session/requests.h"
#include "studio/session/rules.h"
#include "studio/session/shell.h"
#include "studio/session/state.h"
#include "studio/session/status.h"
#include "studio/session/steps.h"
#include "studio/session/wait_frames.h"
#include "studio/viewport/switch_fade.h"
#include "studio/tools/live_pending.h"
#include "studio/tools/startup_splash.h"
#include "studio/tools/sample_limit_idle.h"
#include "studio/tools/viewport_frame.h"
#include "ui/cameras/camera_upkeep.h"
#include "ui/cameras/host_view_follow.h"
#include "live/host_names.h"
#include "storage/project_file.h"
#include "studio/session/background.h"
#include "ui/documents/preparation_run.h"
#include "ui/documents/scene_cache.h"
#include "ui/documents/scene_refresh.h"
#include "ui/queue/render_workspace.h"
#include "studio/viewport/window.h"
#include "studio/viewport/gizmo.h"
#include "studio/viewport/objects_scene.h"
#include "studio/viewport/material_scene.h"
#include "studio/viewport/denoiser.h"
#include "studio/viewport/navigation.h"
#include "studio/live/environment_steps.h"
#include "ui/navigation/navigation_picks.h"
#include "ui/navigation/navigation_speed.h"
#include "ui/navigation/viewport_input.h"
#include "ui/navigation/walk/mode.h"
#include "ui/navigation/walk/world_job.h"
#include "ui/navigation/walk/world_slot.h"
#include "ui/render/interactive_resolution.h"
#include "ui/render/render_settings_panel.h"
#include "ui/render/section_plane.h"
#include "ui/lighting/environment_preparation.h"
#include "ui/lighting/host_environment_file.h"

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point now() {
    const SessionHooks& hooks = sessionHooks();
    return hooks.clock ? hooks.clock() : Clock::now();
}

double msBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// `readable`: a descriptor whose input also ends the wait (-1: none). The viewport's arriving
// frames are painted as they come and do not end it.
bool waitForInput(double ms, int readable = -1) {
    const SessionHooks& hooks = sessionHooks();
    if (hooks.waitForInput) return hooks.waitForInput(ms);
    const Clock::time_point end = Clock::now() + std::chrono::microseconds(static_cast<long long>(std::max(ms, 0.0) * 1000));
    for (;;) {
        const double left = std::chrono::duration<double, std::milli>(end - Clock::now()).count();
        const auto wait = std::chrono::milliseconds(static_cast<long long>(std::ceil(std::max(left, 0.0))));
        if (wl::waitForInput(wait, readable)) {
            if (!viewport_window::paintArrivedFrames()) return true;
        } else if (readable >= 0) {
            pollfd fd{readable, POLLIN, 0};
            if (::poll(&fd, 1, 0) > 0) return false;
        }
        // A wake with nothing to take (the queue's own wake-ups) waits on.
        if (Clock::now() >= end) return false;
    }
}

bool studioFocused() {
    const SessionHooks& hooks = sessionHooks();
    if (hooks.focused) return hooks.focused();
    return wl::getActiveWindow() != 0;
}

bool inputQueued() {
    const SessionHooks& hooks = sessionHooks();
    if (hooks.inputQueued) return hooks.inputQueued();
    viewport_window::paintArrivedFrames();
    wl::Message m;
    return wl::peekMessage(m, false) && m.message != wl::WM_QUIT;
}

// The renderer as the hand-over sees it.
class RendererFadeSource final : public FadeSource {
public:
    explicit RendererFadeSource(Renderer& renderer) : renderer_(renderer) {}
    std::vector<std::uint8_t> readPixels(std::uint32_t& width, std::uint32_t& height) override {
        width = static_cast<std::uint32_t>(renderer_.width());
        height = static_cast<std::uint32_t>(renderer_.height());
        return renderer_.readPresentedPixels();
    }
    bool setCompositionOpacity(float opacity) override { return renderer_.setCompositionOpacity(opacity); }
    std::uint32_t samples() const override { return renderer_.accumulatedSamples(); }
    std::optional<CameraState> lastDrawnCamera() const override { return renderer_.lastDrawnCamera(); }

private:
    Renderer& renderer_;
};

// Takes every queued message: true when WM_QUIT was among them (its code in `quitCode`).
bool pumpMessages(StudioShell& shell, wl::WindowHandle root, std::uintptr_t& quitCode) {
    const studio::LoopDispatchScope dispatching;
    wl::Message m;
    while (wl::peekMessage(m, true)) {
        if (m.message == wl::WM_QUIT) {
            quitCode = m.wParam;
            return true;
        }
        if (shell.preTranslate(m)) continue;
        if (root && wl::isWindow(root) && wl::isDialogMessage(root, m)) continue;
        wl::translateMessage(m);
        wl::dispatchMessage(m);
    }
    return false;
}

// Quits left in the queue by the previous session must not end this one.
void drainQuitMessages(StudioShell& shell, wl::WindowHandle root) {
    std::uintptr_t code = 0;
    while (pumpMessages(shell, root, code)) {
    }
}

std::filesystem::path kernelPath(const SessionInputs& in) {
    const std::filesystem::path program = in.argc > 0 ? executablePath(in.argv[0]) : executableFolder() / "halcyte";
    return program.parent_path() / "kernels" / "ray.dxil";
}

// The diagonal of the box around every placed instance (0 without one).
float sceneDiagonal(const Asset& scene) {
    Aabb all;
    for (const Aabb& box : instanceWorldBounds(scene)) all.unite(box);
    return all.valid() ? 2 * all.halfDiagonal() : 0.0f;
}

// The traced size of the viewport the shell has before it is built for this scene: the plain
// shell's fixed size, else what the interactive resolution makes of the viewport shown now,
// or before the studio's first shell of the viewport that shell will lay out.
bool viewportSizeBeforeBuild(StudioShell& shell, const StudioProject& project, int& width, int& height) {
    if (shell.fixedViewport()) {
        shell.viewportSize(width, height);
        return width > 0 && height > 0;
    }
    int plannedWidth = 0, plannedHeight = 0;
    const bool planned = !shell.viewport() && shell.plannedViewportSize(plannedWidth, plannedHeight);
    if (!shell.viewport() && !planned) return false;
    attachInteractiveResolution(shell, project);
    const interactive_resolution::Size size =
        planned ? interactive_resolution::plannedInteractiveRenderSize(static_cast<std::uint32_t>(plannedWidth),
                                                                       static_cast<std::uint32_t>(plannedHeight))
                : interactive_resolution::initialInteractiveRenderSize();
    width = static_cast<int>(size.width);
    height = static_cast<int>(size.height);
    return true;
}

// The session's objects that must go whatever way it ends.
struct SessionTeardown {
    SessionEndGuard gate;
    ~SessionTeardown() {
        session_state::currentRenderer() = nullptr;
        session_state::currentViewport() = 0;
        session_state::currentFadeSource() = nullptr;
        walk::installWalkCollisionWorld(nullptr);
        unbindStudioGizmoScene();
        unbindStudioObjectsScene();
        unbindMaterialScene();
    }
};

struct LoopState {
    bool loaded = false;
    bool firstDrawMarker = false;
    std::uint64_t framesDrawn = 0;
    std::uint64_t statusFrames = 0;
    double idleYieldMs = 0;
    std::uint64_t idleYieldCount = 0;
    Clock::time_point lastStatus{}, lastPausedCheck{}, nextOrbitCheck{};
    std::optional<Clock::time_point> idleStart;
    bool sectionNonFiniteLogged = false;
    std::uint64_t navigateFaultFrame = 0;
    VramWarning vramWarning;
    std::optional<PerfAccumulator> perf;  // with the performance log on
    std::string liveHost;                 // the Live Link host last seen ("" while none)
};

// The pacing wait after a drawn frame. True when a WM_QUIT was seen (posted again).
void paceFrame(Renderer& renderer, StudioShell& shell, wl::WindowHandle root, Clock::time_point frameBegin,
               LoopState& loop) {
    const double frameMs = renderer.pacingFrameTime(msBetween(frameBegin, now()));
    const FramePacingLimits& limits = framePacingLimits();
    FramePacer pacer(framePacingPlan(frameMs, studioFocused(), inputQueued(), limits), limits);
    const Clock::time_point start = now();
    double elapsed = 0;
    while (pacer.remainingMs(elapsed) > 0) {
        const bool input = waitForInput(pacer.remainingMs(elapsed));
        elapsed = msBetween(start, now());
        if (!input) continue;
        std::uintptr_t code = 0;
        if (pumpMessages(shell, root, code)) {
            wl::postQuitMessage(static_cast<int>(code));
            break;
        }
        break;  // new input ends the wait
    }
    loop.idleYieldMs += msBetween(start, now());
    ++loop.idleYieldCount;
}

// The memory warning (once per too-large episode) and the memory tooltip.
void reportVideoMemory(Renderer& renderer, const AdaptiveStatus& status, VramWarning& warning) {
    const MemoryFigures memory = memoryFiguresOf(renderer, status);
    StudioShell& shell = studioShell();
    if (const std::string text = warning.update(memory, selectedAdapterInfo().dedicatedMb); !text.empty())
        shell.setStatusMessage(text);
    shell.setMemoryTooltip(memoryTooltipText(memory));
}

void writeStatus(Renderer& renderer, const StudioProject& project, ViewportDenoiser& denoiser, LoopState& loop) {
    const Clock::time_point t = now();
    const double elapsed = msBetween(loop.lastStatus, t) / 1000.0;
    if (elapsed < 1.0) return;
    static std::optional<Clock::time_point> lastPeriodic;
    if (!lastPeriodic || t - *lastPeriodic >= std::chrono::seconds(60)) {
        if (lastPeriodic) logResourceUse("periodic");
        lastPeriodic = t;
    }
    renderer.checkDeviceRemoved("Viewport");
    ViewerStatusFigures f;
    const AdaptiveStatus adaptive = readRendererStatus(renderer, f);
    f.fps = static_cast<double>(loop.statusFrames) / elapsed;
    f.performance = std::min(project.viewportPerformance, 2);
    f.vsync = project.viewportVsync;
    f.interactiveResolution = interactive_resolution::interactiveResolutionId();
    f.idleDenoise = denoiser.idle.statusText();
    f.idleYieldMs = loop.idleYieldMs;
    f.idleYieldCount = loop.idleYieldCount;
    log_stream::writeLine(viewerStatusLine(f));
    studioShell().setStatusFigures(f);
    reportVideoMemory(renderer, adaptive, loop.vramWarning);
    if (const std::string perf = loop.perf ? loop.perf->takeLine() : std::string(); !perf.empty())
        log_stream::writeLine(perf);
    loop.idleYieldMs = 0;
    loop.idleYieldCount = 0;
    loop.statusFrames = 0;
    loop.lastStatus = t;
}

// A view at rest draws no frames, yet its picture stands: once a second the shell hears its
// samples again (no frame rate), so the status line and the control channel's state stay
// current and a script waiting for a drawn view sees one. True when it told the shell.
bool writeRestingStatus(Renderer& renderer, LoopState& loop) {
    const Clock::time_point t = now();
    if (msBetween(loop.lastStatus, t) < 1000.0) return false;
    ViewerStatusFigures f;
    readRendererStatus(renderer, f);
    f.fps = 0;
    studioShell().setStatusFigures(f);
    loop.statusFrames = 0;
    loop.lastStatus = t;
    return true;
}

// The status bar's link indicator (and the host banners that follow it) from the link's state now.
void showLiveLinkState(LiveLinkSession& link, StudioShell& shell, std::uint64_t framesAnswered) {
    const StudioStatusSnapshot linkStatus = captureStatusSnapshot(link, 0);
    const std::string host = link.hostLinked() ? hostDisplayName(link.hostName(), {}) : "";
    shell.setLiveLinkIndicator(linkStatus.liveLinkState, linkStatus.liveLinkPort, framesAnswered, host);
}

// The local orbit request of a two-argument start (`halcyte <project> <folder>`): the file
// in the folder asks for one orbit and is taken (deleted) with it, so it does not restart
// the orbit on every look. Not while a high-quality render runs.
void checkLocalOrbitRequest(const SessionInputs& in, LoopState& loop, bool highQuality) {
    if (highQuality || in.offline || in.liveOpened || in.argc != 3) return;
    const Clock::time_point t = now();
    if (t < loop.nextOrbitCheck) return;
    loop.nextOrbitCheck = t + std::chrono::milliseconds(10);
    if (takeLocalOrbitRequest(std::filesystem::path(in.argv[2]))) session_state::startDemoOrbit();
}

// The host's answers leave before the session's objects go, whatever way it ends.
struct LiveFlushGuard {
    LiveLinkSession* link;
    ~LiveFlushGuard() {
        if (link) link->flushOutput();
    }
};

// A session that ends with an exception while its device is removed leaves the state to reopen.
struct RecoveryCapture {
    const std::unique_ptr<Renderer>& renderer;
    StudioShell& shell;
    const StudioProject& project;
    LiveLinkSession* link;
    const HighQualityRender& highQuality;
    ~RecoveryCapture() {
        if (!renderer) return;
        const std::optional<RenderJobSpec> job = highQuality.runningJob();
        captureForGpuRecovery(*renderer, shell, project, link && link->hostLinked(), job ? &*job : nullptr);
    }
};

// The first frame of a session that reopened a scene after a device loss or a restart.
void reportRecovered(SessionInputs& in, std::optional<GpuRecoveryState>& recovering, StudioShell& shell,
                     const StudioProject& project) {
    if (recovering) {
        log_stream::writeLine(recoveryReadyLine(*recovering, now(), session_state::liveCamera(), project.scenePath.string()));
        if (!in.relaunched) shell.setStatusMessage("The GPU driver reset; Halcyte recovered (camera, settings and edits kept).");
        recoverBackgroundRenderAfterGpuReset(recovering->render, shell);
        recovering.reset();
    }
    if (in.relaunched) {
        log_stream::writeLine("GPU RELAUNCH READY scene=" + project.scenePath.string());
        shell.setStatusMessage("The graphics driver reset; Halcyte restarted and reopened your scene.");
        in.relaunched = false;
    }
}

// The scene key, once computed, is what the host's requests must name.
void takeSceneKey(LiveLinkSession& link, std::shared_future<std::string>& key) {
    if (!key.valid() || key.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
    try {
        link.setSceneKey(key.get());
    } catch (const std::exception& e) {
        log_stream::Line("LIVE LINK scene key unavailable").text("error", e.what()).write();
    }
    key = {};
}

}  // namespace

SessionHooks& sessionHooks() {
    static SessionHooks hooks;
    return hooks;
}

std::optional<StudioProject> studioSession(SessionInputs& in, StudioProject project) {
    StudioShell& shell = studioShell();
    SessionTeardown teardown;
    const bool direct = startDirectSession();
    switch_fade::logSwitchStep("preview-ended");
    drainQuitMessages(shell, shell.rootWindow());
    logResourceUse("session-start");
    if (!in.sceneSwitch) holdStartGate("session");
    std::optional<StudioProject> result;
    session_state::stopDemoOrbit();
    session_state::liveCamera() = project.camera;
    // A scene the viewport has not drawn yet is never idle, even seen from the same camera.
    studio::leaveSampleLimitIdle();
    attachRenderRegion();

    releaseUnadoptedRenderer(in);
    // The scene: the one the switch read already, else read now.
    // The scene's capacity check measures the adapter the renderer will use.
    gpu::provideAdapterMemoryToSceneLoads();
    // A streamed scene adopted at the last switch comes with its renderer.
    DirectHandOver handed = std::exchange(directHandOver(), DirectHandOver{});
    std::unique_ptr<Asset> scene = handed.renderer ? std::move(handed.asset) : std::move(in.prefetchedScene);
    in.prefetchedScene.reset();
    if (!scene && direct) scene = Asset::makeEmpty(2);
    problem_report::setStep("opening a scene: reading the scene files");
    // An export opened from the scene cache comes with its scene read and its renderer started
    // while the converter checked the folder; any other session drops what was started.
    EarlyRenderer early;
    if (!scene && earlyRendererEnabled() && !in.recovery && !backgroundReleasePending() && !in.prebuiltRenderer &&
        !in.textureDonor)
        cached_open::take(project.scenePath, kernelPath(in), scene, early);
    else
        cached_open::drop("session");
    if (!scene) {
        waitBeforeReading(project.scenePath.parent_path());
        scene = std::make_unique<Asset>(project.scenePath);
    }
    problem_report::setStep("opening a scene: building the GPU scene");
    if (!direct) startOwnersPrefetch(*scene, project.scenePath);
    // A streamed scene has nothing to frame yet: the host's view, when it sent one, is the camera.
    if (direct) {
        if (std::optional<CameraState> hostCamera = directSessionHostCamera(project)) project.camera = *hostCamera;
        session_state::liveCamera() = project.camera;
    }
    const std::string framing = direct ? std::string() : frameDefaultCamera(project, *scene, 1.7777778f);
    if (!framing.empty()) {
        log_stream::writeLine(framing);
        session_state::liveCamera() = project.camera;
    }
    session_state::liveLightingSettings() = project.lighting;

    // The renderer starts building beside the shell when nothing else holds the GPU.
    viewport_window::installPresentSink();
    // While this thread waits on the GPU, the viewport's arriving frames are shown as they come,
    // as a wait for input shows them.
    const gpu::FenceWaitService showsArrivedFrames(viewport_window::showArrivedFrame);
    applyDirectViewerSettings();
    const std::filesystem::path kernels = kernelPath(in);
    queueSceneWarmup(kernels, *scene);
    switch_fade::logSwitchStep("warmup-queued");
    // The previous scene's textures go to the build's thread, whose scene loader adopts them.
    std::shared_ptr<texture_streaming::Streamer> textureDonor = std::move(in.textureDonor);
    if (!early.started() && earlyRendererEnabled() && !in.recovery && !backgroundReleasePending() && !handed.renderer && !direct &&
        !in.prebuiltRenderer) {
        int earlyWidth = 0, earlyHeight = 0;
        if (viewportSizeBeforeBuild(shell, project, earlyWidth, earlyHeight))
            early.start(*scene, kernels, earlyWidth, earlyHeight, std::move(textureDonor));
    }

    // The shell and its viewport, then the renderer presenting into it.
    const wl::WindowHandle viewport =
        shell.build(project, std::max(scene->materialLayerCount, 1u), viewport_window::viewportWndProc);
    switch_fade::logSwitchStep("shell-kept");
    hookUpViewportNavigation(shell, viewport);
    hookUpViewportGizmo(viewport, project);
    hookUpRenderJobs();
    studio::closeLiveSplash();
    const wl::WindowHandle root = wl::getAncestor(viewport, wl::GA_ROOT);
    int width = 0, height = 0;
    if (shell.fixedViewport()) {
        shell.viewportSize(width, height);
    } else {
        attachInteractiveResolution(shell, project);
        const interactive_resolution::Size initial = interactive_resolution::initialInteractiveRenderSize();
        width = static_cast<int>(initial.width);
        height = static_cast<int>(initial.height);
    }
    // Composited presentation unless the user chose the window's own in the Render settings tab.
    setDefaultPresentMode(render_settings::compositedPresentationEnabled() ? 1 : 0);
    std::unique_ptr<Renderer> renderer;
    // A renderer built before this session (a streamed scene's, a progressive load's) is
    // adopted as it is; the time its attachment took is logged.
    std::optional<double> adoptedAttachMs;
    if (handed.renderer) {
        const Clock::time_point attachBegan = now();
        renderer = std::move(handed.renderer);
        renderer->attachPresentation(viewport);
        if (renderer->width() != width || renderer->height() != height) renderer->resizeOutput(width, height);
        adoptedAttachMs = msBetween(attachBegan, now());
    } else if (in.prebuiltRenderer) {
        const Clock::time_point attachBegan = now();
        renderer.reset(in.prebuiltRenderer.release());
        renderer->attachPresentation(viewport);
        adoptedAttachMs = msBetween(attachBegan, now());
    } else if (early.started()) {
        renderer = early.take(shell, root, viewport, width, height);
    } else {
        waitForBackgroundReleases(root, "before the GPU scene build");
        renderer = buildRendererWithProgress(shell, root, [&] {
            setBuildContextSlot(std::move(textureDonor));
            return std::make_unique<Renderer>(viewport, *scene, kernels, width, height);
        });
    }
    switch_fade::logSwitchStep("attached");
    if (adoptedAttachMs)
        log_stream::writeLine("FL2 SWAP prebuilt renderer attach_ms=" + std::to_string(static_cast<long long>(*adoptedAttachMs)));
    queueBuiltSceneWarmup(*renderer, session_state::liveLightingSettings());
    beginDirectSessionScene(*renderer);
    enableSceneEmitters(*renderer, *scene);
    session_state::currentRenderer() = renderer.get();
    session_state::currentViewport() = viewport;
    setSceneStatisticsProvider(sceneStatisticsProviderFor(*renderer));
    renderer->setAdaptiveSettings(adaptiveQualitySettings());
    renderer->setViewportSession(true);
    if (perfLogEnabled()) runGuardedStep(SessionStep::Profiling, shell, [&] { renderer->enableProfiling(); });
    renderer->setClipperList(std::vector<Clipper>(project.clippers.begin(), project.clippers.end()), true);
    if (project.sectionPlane.present && project.sectionPlane.enabled && sectionPlaneFinite(project.sectionPlane))
        renderer->setSectionPlane(project.sectionPlane);
    // The project's light values and viewer lights, as a render of the project takes them.
    // Values of lights this scene does not have are left out (the Lights tab says so), so a
    // project saved with another scene still opens.
    if (!project.lightOverrides.empty()) {
        std::vector<LightOverride> values = project.lightOverrides;
        const std::uint32_t lights = renderer->lightCount();
        std::erase_if(values, [&](const LightOverride& v) {
            return v.id >= 0 && v.id < kLightOverrideInteriorMaps && static_cast<std::uint32_t>(v.id) >= lights;
        });
        if (values.size() != project.lightOverrides.size())
            log_stream::Line("LIGHTMIX PROJECT VALUES skipped")
                .field("count", project.lightOverrides.size() - values.size())
                .field("lights", lights)
                .write();
        if (!values.empty())
            runGuardedStep(SessionStep::LightOverrides, shell, [&] { renderer->applyLightOverrides(values, false); });
    }
    if (!project.userLights.empty())
        runGuardedStep(SessionStep::ViewerLights, shell, [&] { renderer->setViewerLights(project.userLights, false); });
    RendererFadeSource fadeSource(*renderer);
    session_state::currentFadeSource() = &fadeSource;
    // The viewport denoiser's start-up runs beside the first frames; the idle denoise is set up.
    ViewportDenoiser denoiser;
    waitForReleasedDenoiserStartup(root, shell.viewportDenoiserOn());
    openViewportDenoiser(denoiser, *renderer, shell.viewportDenoiserOn(), sessionHooks().clock);
    HighQualityRender highQuality;
    // Live Link: the host's edits need the scene's live picture; the host learns the scene's
    // key once it is computed beside the loop.
    LiveLinkSession* link = in.liveLink && in.liveLink->listening() ? in.liveLink : nullptr;
    LiveFlushGuard flushGuard{link};
    RecoveryCapture recoveryCapture{renderer, shell, project, link, highQuality};
    std::optional<GpuRecoveryState> recovering = std::move(in.recovery);
    in.recovery.reset();
    studioRecovery().replay = recovering;
    LiveLoopState live;
    std::shared_future<std::string> sceneKey;
    if (link && direct) {
        link->setSceneKey("empty");
    } else if (link) {
        // A renderer built or completed in the background took its baseline there.
        if (!renderer->liveScene()) applyLiveBaselineTimed(*renderer, *scene, "session");
        sceneKey = startGeometryCacheKeyTask(project.scenePath);
    }
    replayRecoveryJournal(*renderer, shell, recovering ? recovering->journal : std::string());
    // A switch shows the kept frame until the first frame; the new layer starts hidden.
    if (in.sceneSwitch && switch_fade::keptFrame().shown && switch_fade::switchFadeMs() > 0)
        renderer->setCompositionOpacity(0.0f);
    // The collision world of walk mode and the CPU picks builds beside the loop once the first
    // frame is drawn (until then a pick falls back as before the world is built), from the
    // scene's own geometry once the session is done with it; the navigation speed follows the
    // size of the scene.
    walk::WorldBuildHold worldHold;
    const std::shared_ptr<walk::WorldJob> worldJob = walk::makeWorldJob();
    walk::installWalkCollisionWorld(worldJob);
    bindStudioObjectsScene(*renderer, takeSceneOwners(*scene, project.scenePath, shell), project);
    addReplayedObjects();
    bindStudioGizmoScene(*renderer, scene->instances.size(), link);
    bindMaterialScene(*renderer);
    environment_tab::loadSessionEnvironment(project, in.liveOpened || (link && !direct), project.environmentSource);
    // The environment image loaded in the studio comes back with its project.
    if (!project.environmentFile.empty()) environment_tab::loadEnvironmentFile(project.environmentFile);
    switch_fade::logSwitchStep("environment-noted");
    ProgressiveSession progressive;
    attachProgressiveLoad(progressive, in, project, *scene, false);
    studio::SceneReadiness readiness = studio::openSceneReadiness(project.scenePath, progressive.loader.attached, direct);
    progressive.loader.clock = sessionHooks().clock;
    progressive.beforeBuild = sessionHooks().beforeBackgroundBuild;
    // The first video-memory breakdown says what kind of scene opened.
    renderer->setPendingBreakdownReason(direct ? "direct-scene" : progressive.earlyStage ? "early-scene"
                                                : progressive.loader.attached ? "preview-scene" : "scene-complete");
    navigation::sceneNavigationSpeed(sceneDiagonal(*scene));
    walk::buildWorldFrom(worldJob, *scene);
    switch_fade::logSwitchStep("walk");
    scene.reset();
    switch_fade::logSwitchStep("asset-released");
    switch_fade::logSwitchStep("services");
    shell.showEmptyState(false);
    // The shell shows its window as its placement says (maximised too); a hidden one is shown.
    if (!wl::isWindowVisible(root)) wl::showWindow(root, wl::SW_SHOWNORMAL);
    wl::showWindow(viewport, wl::SW_SHOWNORMAL);
    if (direct)
        log_stream::writeLine("DIRECT READY localhost:" + std::to_string(in.livePort));
    else
        log_stream::writeLine(std::string("READY DXR 1.1, 1920x1080, ") +
                              (in.offline ? std::string("offline") : "localhost:" + std::to_string(in.livePort)) +
                              " scene=" + project.scenePath.string());
    switch_fade::logSwitchStep("session-started");
    timeline::resetAnimationState();
    // A scene the converter prepared (its folder names the export it came from) that an older
    // converter made is named in the status line, with an offer to update it from that export.
    if (!direct && !documents::preparedSceneSource(project.scenePath).empty())
        documents::checkPreparedSceneVersion(project.scenePath, true);
    // The current document follows the scene; a Live Link scene of another host document takes
    // the settings last saved for that document.
    if (!direct) documents::autoApplySessionSettings(project, in.liveOpened);
    announceProgressiveArrival(in, project);
    showOpeningStatus(shell, *renderer, denoiser.warmupPending);

    installCardThumbnailHooks();
    // A host switch keeps following the host's view; any other start begins afresh.
    cameras::resetHostViewFollow(link != nullptr, in.liveOpened);
    LoopState loop;
    if (perfLogEnabled()) loop.perf.emplace();
    // A command that waits on the UI thread keeps the plain interactive view moving.
    const studio::WaitFrames waitFrames(renderer, shell, root, now, [&] {
        return loop.loaded && !highQuality.active() && !session_state::renderingPaused() && !studio::viewportIdle(*renderer) &&
               !render_queue::renderRunState().backgroundChild && live.seq < 0 && !denoiser.toggled &&
               !isStateTransitionActive() && !switch_fade::fade().active && !switch_fade::keptFrame().shown &&
               !session_state::directStreamSession();
    });
    loop.lastStatus = loop.lastPausedCheck = now();
    bool firstPass = true;
    const Clock::time_point switchBegan = switch_fade::keptFrame().capturedAt;
    for (;;) {
        // 1. Pump, except in the first pass of a switched session before its first frame.
        if (!(firstPass && in.sceneSwitch && !loop.loaded)) {
            std::uintptr_t code = 0;
            if (pumpMessages(shell, root, code)) break;
            if (!wl::isWindow(root)) break;
        }
        firstPass = false;
        if (!loop.loaded && !loop.firstDrawMarker) {
            switch_fade::logSwitchStep("loop");
            loop.firstDrawMarker = true;
        }
        // 3. Section plane.
        pushSectionPlane(*renderer, render_settings::captureSectionPlane(), loop.sectionNonFiniteLogged);
        // 4. Project switch.
        if (std::optional<StudioProject> requested = shell.takeRequestedProject()) {
            if (switchToProject(in, shell, project, std::move(*requested), result)) break;
        }
        applyEditRequests(*renderer, shell);
        // The Region menu's "Render history...": the history shows the viewport's picture beside its renders.
        if (loop.loaded && !highQuality.active() && render_region::takeRenderHistoryRequest())
            studioUiRequests().historySnapshot = true;
        studio::applyAnimationUpdates(*renderer);
        studio::handOnAnimationTime(*renderer);
        applyPictureRequests(*renderer, shell, loop.loaded);
        // 10. The high-quality render's cancel and start requests.
        highQuality.takeRequests(*renderer, shell);
        shell.setHighQualityRendering(highQuality.active());
        studio::loadPendingHdri(*renderer, highQuality.active());
        if (!in.sceneSwitch && !shell.fixedViewport() && !highQuality.active()) applyInteractiveResize(*renderer, shell);
        if (!shell.fixedViewport()) resumeIdleForNewSize(*renderer);
        checkLocalOrbitRequest(in, loop, highQuality.active());
        // The host's map given back after the studio's, and the changes re-attached tabs hand back.
        restoreHostEnvironmentMap(*renderer, shell);
        applyReattachedChanges(*renderer, shell);
        // 12-15. Live Link: poll, a host switch, the direct stream, the host's requests.
        if (link) {
            live.highQualityRender = highQuality.active();
            takeSceneKey(*link, sceneKey);
            if (pollLiveLink(*link, shell, live, now()) &&
                switchSceneForHost(*link, in, shell, project, *renderer, fadeSource, live, result))
                break;
            runDirectSessionStep(*renderer, live.highQualityRender, in.offline);
            askHostFrames(*link);
            applyLiveRequests(*link, *renderer, shell, live);
        }
        // 16. The host's outbox results go to their owners by id.
        stepHostWritebacks(link);
        // 17-18. The viewport's region first, then the viewport denoiser as the view and the
        // region ask for it: a region drawn now traces its first frame without the denoiser,
        // so that what lies outside it is never traced over (a high-quality render sets its
        // own region).
        if (!highQuality.active()) applyViewportRegion(*renderer, false);
        switchViewportDenoiser(denoiser, *renderer, shell, highQuality.active());
        // 19-20. The progressive load and its hand-over to the next scene.
        ProgressiveContext handover{in, shell, renderer, project, result, kernels, &fadeSource,
                                    loop.loaded, loop.framesDrawn, render_queue::renderRunState().highQualityActive};
        if (runProgressiveStep(progressive, handover)) break;
        studio::pollSceneReadiness(readiness, shell);
        walk::pollWalkCollisionWorld();
        navigation::navigationTick();
        cameras::stopHostViewFollow();
        // 22. Idle or draw: a Live Link request waiting for its frame keeps the loop drawing; a
        // final render in a child has the processors to itself. A host frame collection rests the
        // view too: drawing would let through one host frame per drawn frame.
        const bool childRenders = loop.loaded && render_queue::renderRunState().backgroundChild;
        const bool collecting = link && timeline::hostFrameCollectionActive();
        // The clay word reaches the renderer before the rest is decided: a change of it wakes the view.
        if (!highQuality.active()) studio::handClayWord(*renderer);
        // A host's request that handed the renderer nothing to trace (the lighting's post-process
        // words, values kept aside) is answered with the picture of a view resting at its sample
        // limit: a frame for it would trace past the limit.
        if (link && live.seq >= 0 && !live.sceneEdited && loop.loaded && !highQuality.active() && !childRenders &&
            !collecting && !denoiser.toggled && !isStateTransitionActive() && studio::viewportIdle(*renderer))
            answerLiveFrame(*link, *renderer, live, LiveFrameCapture{in.liveCaptureFolder, in.liveCaptures});
        if (!highQuality.active() &&
            (session_state::renderingPaused() || studio::viewportIdle(*renderer) || childRenders || collecting) && live.seq < 0 &&
            !denoiser.toggled && !isStateTransitionActive()) {
            if (!loop.idleStart) loop.idleStart = now();
            // A view that rests before its first frame holds nothing back.
            if (!loop.loaded) worldHold.release();
            // Video memory while the view rests: stale textures go, then the budget's figures.
            runGuardedStep(SessionStep::IdleMemory, shell, [&] { renderer->maintainVram(); });
            if (renderer->idleTexturesRequested())
                runGuardedStep(SessionStep::IdleTextures, shell, [&] { renderer->releaseIdleTextures(); });
            renderer->updateVramBudget();
            // A denoised picture still fading in or being made keeps the waits short.
            const bool denoising = restIdleDenoise(denoiser, *renderer, shell);
            // A host frame collection asks for the next frame as soon as one is saved, and the
            // wait ends when the host's answer arrives.
            if (collecting) {
                askHostFrames(*link);
                link->answerRenderedFrame(-1);
            }
            waitForInput(denoising ? 10 : 20, collecting ? link->connectionSocket() : -1);
            if (msBetween(loop.lastPausedCheck, now()) >= 1000) {
                probeIdleFault(*renderer);
                renderer->checkDeviceRemoved("Paused viewport");
                loop.lastPausedCheck = now();
            }
            if (loop.loaded) studio::presentOutlineAtRest(*renderer);
            int clientWidth = 0, clientHeight = 0;
            shell.viewportSize(clientWidth, clientHeight);
            renderer->fitCompositionToWindow(clientWidth, clientHeight);
            switch_fade::updateSwitchFade(&fadeSource, true);
            // A host leaving while the view rests must not leave its banners up.
            if (loop.loaded && writeRestingStatus(*renderer, loop) && in.liveLink)
                showLiveLinkState(*in.liveLink, shell, live.framesAnswered);
            studio::passTextureServiceIssues(*renderer);
            continue;
        }
        if (loop.idleStart) {
            const auto idle = now() - *loop.idleStart;
            session_state::demoOrbit().start += std::chrono::duration_cast<Clock::duration>(idle);
            loop.idleStart.reset();
            loop.lastPausedCheck = now();
            loop.statusFrames = 0;
        }
        session_state::advanceDemoOrbit(now());
        const Clock::time_point frameBegin = now();
        if (!loop.loaded) switch_fade::logSwitchStep("first-draw");
        switch_fade::dropSwitchFadeOnCameraChange(fadeSource);
        const CameraState drawnCamera = session_state::liveCamera();
        armIdleDenoise(denoiser, *renderer, shell, highQuality.active());
        LightingSettings traced;
        // A session's first frame is shown before the camera card's thumbnail is taken from it:
        // the thumbnail's readback and encoding, and the card's repaint, wait until then.
        bool thumbnailAfterShown = false;
        if (highQuality.active()) {
            highQuality.drawFrame(*renderer, shell);
        } else {
            renderer->setAutoExposure(shell.autoExposureOn());
            runGuardedStep(SessionStep::StateTransition, shell, [&] {
                const StateTransitionStep blend = driveStateTransition();
                if (blend.lights) renderer->applyLightOverrides(*blend.lights, true);
                if (blend.materials) renderer->applyMaterialOverrides(*blend.materials, false);
            });
            // A state with fog or aerial perspective may be switched to: its kernels load ahead.
            if (const SceneStateHooks& states = sceneStateHooks(); states.sceneStates && anySceneStateUsesFog(states.sceneStates()))
                renderer->ensureAtmosphereKernels(false);
            studio::prepareViewportFrame(*renderer, session_state::liveLightingSettings(), traced);
            renderer->draw(drawnCamera, Vec3f{0, 0, 0}, traced);
            probeStateSwitchFrame(renderer->accumulatedSamples(), msBetween(frameBegin, now()), renderer->frameWorkStats());
            studio::finishViewportFrame(*renderer, traced);
            thumbnailAfterShown = !loop.loaded;
            if (!thumbnailAfterShown) offerFrameAsCardThumbnail(*renderer, shell, drawnCamera);
            studio::followViewerSelection(*renderer);
            studio::passTextureServiceIssues(*renderer);
        }
        afterFrameIdleDenoise(denoiser, *renderer, traced, highQuality.active());
        gizmoFramePresented();
        objectsFramePresented();
        logMaterialEditFrame(frameBegin);
        navigation::afterFrameCameraUpdate();
        cameras::perFrameCameraUpkeep(drawnCamera, session_state::liveLightingSettings()[lighting::word::fieldOfView]);
        switch_fade::updateSwitchFade(&fadeSource, false);
        logPresentIncident(*renderer);
        if (loop.perf) loop.perf->add(lastFrameTimes(*renderer), frameBegin);
        paceFrame(*renderer, shell, root, frameBegin, loop);
        if (!loop.loaded) {
            if (!direct) problem_report::setStep("viewing a scene");
            switch_fade::logSwitchStep("first-drawn");
            in.lastSessionProject.reset();
            log_stream::writeLine("FIRST FRAME scene=" + project.scenePath.string() +
                                  " unix_ms=" + std::to_string(log_stream::unixMs()));
            if (in.sceneSwitch && switch_fade::keptFrame().shown) {
                if (switch_fade::switchFadeMs() > 0 && renderer->compositionActive()) {
                    SwitchFade& fade = switch_fade::fade();
                    fade.active = fade.opacityOverridden = true;
                    fade.progress = 0;
                    fade.startedAt = now();
                    fade.fadeCamera = drawnCamera;
                    fade.gateStarted = false;
                    log_stream::writeLine("FL SWITCH FADE start ms=" +
                                          std::to_string(static_cast<long long>(switch_fade::switchFadeMs())));
                } else {
                    log_stream::writeLine("FL KEPT FRAME released ms=" +
                                          std::to_string(static_cast<long long>(msBetween(switchBegan, now()))));
                    switch_fade::releaseKeptFrame();
                    shell.setStatusActivity("", -1.0f);
                    renderer->setCompositionOpacity(1.0f);
                }
            }
            in.sceneSwitch = false;
            reportRecovered(in, recovering, shell, project);
            releaseStartGate("first-frame");
            logResourceUse("first-frame");
            worldHold.release();
            loop.loaded = true;
            // Nothing was drawn since (the waits of commands draw only once a frame is shown).
            if (thumbnailAfterShown) offerFrameAsCardThumbnail(*renderer, shell, drawnCamera);
        }
        directSessionFramePresented(*renderer);
        ++loop.framesDrawn;
        probeDrawnFrameFaults(*renderer, highQuality.active(), loop.framesDrawn, loop.navigateFaultFrame, now());
        ++loop.statusFrames;
        reportInteractiveSizes(*renderer);
        if (link) answerLiveFrame(*link, *renderer, live, LiveFrameCapture{in.liveCaptureFolder, in.liveCaptures});
        if (link) noteLiveLinkHost(*link, loop.liveHost);
        if (sessionHooks().afterFrame) sessionHooks().afterFrame(*renderer);
        writeStatus(*renderer, project, denoiser, loop);
        studio::reportLiveHostGone();
        if (in.liveLink && loop.statusFrames == 0) showLiveLinkState(*in.liveLink, shell, live.framesAnswered);
        if (sessionHooks().stopAfterFrames && loop.framesDrawn >= sessionHooks().stopAfterFrames) break;
    }

    // Exit path.
    closeViewportDenoiser(denoiser);
    session_state::currentRenderer() = nullptr;
    session_state::currentFadeSource() = nullptr;
    setSceneStatisticsProvider({});
    endDirectSession();
    detachInteractiveResolution();
    log_stream::writeLine("Applied Max updates: " + std::to_string(live.framesAnswered));
    logResourceUse(result ? "session-end-switch" : "session-end");
    const bool handingOver = result && directHandOver().pending;
    if (handingOver) {
        in.sceneSwitch = true;  // the switch kept the picture before it handed the renderer over
    } else if (result && switch_fade::keepShellEnabled() && shell.viewport() && !progressive.frameKept &&
               !live.switchKeptPicture) {
        // The next session shows this picture until its own first frame.
        std::uint32_t w = 0, h = 0;
        std::vector<std::uint8_t> pixels = fadeSource.readPixels(w, h);
        switch_fade::keepPicture(std::move(pixels), w, h, shell.viewport());
        in.sceneSwitch = true;
    } else if (!result) {
        if (!in.suppressExitWatchdog) startExitWatchdog();
    }
    viewport_window::clearFrameLayer();
    if (handingOver) {
        directHandOver().renderer = std::move(renderer);
    } else {
        // A switch leaves the frozen streamer for the next scene (its resident textures stay); a
        // renderer the progressive hand-over passed on keeps its own.
        if (result && renderer && switch_fade::textureHandoffEnabled())
            in.textureDonor = renderer->takeTextureStreamer();
        renderer.reset();
    }
    return result;
}

namespace {
// The project of the folder whose scene is being read, for its renderer's size.
std::optional<StudioProject>& cachedExportProject() {
    static std::optional<StudioProject> project;
    return project;
}
}  // namespace

void startCachedExportRead(const std::filesystem::path& exportPath) {
    cachedExportProject().reset();
    if (!earlyRendererEnabled()) return;
    const std::filesystem::path folder = documents::earlyPreparationFolder(exportPath);
    if (folder.empty()) return;
    // The folder the converter reuses: it names this export, holds its project and its scene,
    // and nothing writes into it.
    const std::filesystem::path source = std::filesystem::absolute(exportPath).lexically_normal();
    if (documents::readPreparedSource(folder) != source) return;
    const std::filesystem::path projectFile = folder / (source.stem().string() + ".pstudio");
    std::error_code ec;
    if (!std::filesystem::is_regular_file(projectFile, ec) || isSessionWriterPending(folder)) return;
    StudioProject project;
    try {
        project = storage::loadStudioProject(projectFile);
    } catch (const std::exception&) {
        return;
    }
    if (project.scenePath.parent_path().lexically_normal() != folder || !std::filesystem::is_regular_file(project.scenePath, ec))
        return;
    // The scene's capacity check measures the adapter the renderer will use.
    gpu::provideAdapterMemoryToSceneLoads();
    if (cached_open::startRead(folder, project.scenePath)) cachedExportProject() = std::move(project);
}

void startCachedExportBuild(int argc, char** argv) {
    std::optional<StudioProject> project = std::exchange(cachedExportProject(), std::nullopt);
    if (!project || !cached_open::pending()) return;
    int width = 0, height = 0;
    if (!viewportSizeBeforeBuild(studioShell(), *project, width, height)) return;
    SessionInputs in;
    in.argc = argc;
    in.argv = argv;
    cached_open::startBuild(kernelPath(in), width, height);
}
