#include "studio/viewport/denoiser.h"

#include <atomic>
#include <string>

#include "app/process/log_stream.h"
#include "app/records/frame_rules.h"
#include "denoise/denoiser_startup.h"
#include "denoise/dlss_rr_viewport.h"
#include "denoise/idle_renderer_port.h"
#include "denoise/nrd_hooks.h"
#include "denoise/viewport_backends.h"
#include "gpu/shader_warmup.h"
#include "platform/wl/window_manager.h"
#include "renderer/renderer.h"
#include "studio/session/background_release.h"
#include "studio/session/shell.h"
#include "studio/session/state.h"
#include "studio/session/steps.h"
#include "studio/tools/render_frame.h"
#include "studio/tools/sample_limit_idle.h"
#include "studio/tools/view_modes.h"
#include "ui/navigation/camera_motion.h"

namespace {

using Clock = std::chrono::steady_clock;

// The idle denoise leaves the OpenImageDenoise memory alone below this headroom.
constexpr std::uint64_t kIdleHeadroomBytes = 1152ull << 20;
// The renderer counts as short of memory once above its budget this long.
constexpr auto kPressureAfter = std::chrono::milliseconds(1500);

// A renderer was released in the background while its denoiser start-up still ran.
std::atomic<bool> releasedStartupRunning{false};

// A render region limits what is traced (the denoiser works on whole frames).
bool regionActive(const Renderer& renderer) { return renderer.frameState().adaptiveSampling.region.on; }

LightingSettings viewportLighting() {
    LightingSettings traced;
    studio::viewportLightingSettings(traced, session_state::liveLightingSettings());
    return traced;
}

// Minimised window, memory pressure and headroom, as the idle controller's memory rule reads them.
void passSessionFlags(ViewportDenoiser& d, Renderer& renderer, StudioShell& shell) {
    wl::WindowPlacement placement;
    const wl::WindowHandle root = shell.rootWindow();
    const bool minimised = root && wl::getWindowPlacement(root, placement) && placement.showCmd == wl::SW_SHOWMINIMIZED;
    AdaptiveStatus status;
    renderer.adaptiveStatus(status);
    if (!status.overBudget)
        d.overBudgetSince.reset();
    else if (!d.overBudgetSince)
        d.overBudgetSince = Clock::now();
    const bool pressure = d.overBudgetSince && Clock::now() - *d.overBudgetSince >= kPressureAfter;
    d.idle.setSessionFlags(minimised, pressure, renderer.hasVramHeadroom(kIdleHeadroomBytes));
}

}  // namespace

bool warmupPipelinesReady() {
    const gpu::ShaderWarmupStats stats = gpu::shaderWarmupStats();
    return stats.finished + stats.failed >= stats.queued;
}

std::shared_ptr<DenoiserStartup> startRendererDenoisers(Renderer& renderer) {
    if (renderer.hasDenoiserStartup() || renderer.nrdInstance() || renderer.wavefrontKernels()) return nullptr;
    std::shared_ptr<DenoiserStartup> startup =
        startDenoisersInBackground(renderer.device(), static_cast<std::uint32_t>(renderer.width()),
                                   static_cast<std::uint32_t>(renderer.height()), renderer.kernelFolder(),
                                   dlssRayReconstructionState() >= 0);
    renderer.setDenoiserStartup(startupPort(startup));
    return startup;
}

void releaseRendererInBackground(const char* label, std::unique_ptr<Renderer>& renderer) {
    if (!renderer) return;
    if (renderer->denoiserStartupPending()) releasedStartupRunning = true;
    releaseObjectInBackground(label, renderer);
}

void waitForReleasedDenoiserStartup(wl::WindowHandle root, bool enabled) {
    if (!releasedStartupRunning) return;
    if (enabled && backgroundReleasePending())
        waitForBackgroundReleases(root, "denoiser start-up of the previous renderer");
    if (!backgroundReleasePending()) releasedStartupRunning = false;
}

void openViewportDenoiser(ViewportDenoiser& d, Renderer& renderer, bool enabled,
                          std::function<std::chrono::steady_clock::time_point()> clock) {
    // A denoiser the start-up could not build is built on this thread when it is switched on.
    installNrdDenoiser();
    d.renderer = &renderer;
    std::shared_ptr<DenoiserStartup> startup = enabled ? startRendererDenoisers(renderer) : nullptr;
    d.backends = std::make_unique<ViewportBackends>(renderer, std::move(startup));
    d.idle = idle_denoise::Controller::create(std::move(clock));
    d.idle.configure(idle_denoise::idleDenoiseSettings());
    const gpu::ShaderWarmupStats stats = gpu::shaderWarmupStats();
    if (stats.finished + stats.failed < stats.queued) {
        log_stream::writeLine("SHADER WARMUP viewer ready with " +
                              std::to_string(stats.queued - stats.finished - stats.failed) + " pipeline(s) still compiling");
        d.warmupPending = true;
    }
}

ViewportDenoiser::ViewportDenoiser() = default;
ViewportDenoiser::~ViewportDenoiser() { closeViewportDenoiser(*this); }

void closeViewportDenoiser(ViewportDenoiser& d) {
    d.idle.shutdown();
    d.port.reset();
    d.backends.reset();
    d.renderer = nullptr;
}

bool viewportDenoiserWanted(StudioShell& shell, const LightingSettings& live) {
    LightingSettings traced;
    studio::viewportLightingSettings(traced, live);
    return shell.viewportDenoiserOn() && studio::currentViewMode() == 0 && !isPanoramicCamera(traced);
}

void switchViewportDenoiser(ViewportDenoiser& d, Renderer& renderer, StudioShell& shell, bool highQuality) {
    d.toggled = false;
    if (d.warmupPending && warmupPipelinesReady()) {
        shell.setStatusMessage("Shader optimization finished: viewport denoiser on.");
        d.warmupPending = false;
    }
    const bool active = renderer.isNrdActive();
    bool on = false;
    if (!highQuality && !regionActive(renderer) && viewportDenoiserWanted(shell, session_state::liveLightingSettings())) {
        // While pipelines compile, a denoiser never made waits for its own kernels; once
        // nothing compiles, its kernels load at once.
        on = active || renderer.nrdInstance() || renderer.nrdKernelsReady() || warmupPipelinesReady();
    }
    if (on != active) {
        if (!runGuardedStep(SessionStep::DenoiserSwitch, shell, [&] { renderer.setNrdActive(on); }))
            shell.turnViewportDenoiserOff();
        d.toggled = true;
    }
    // The idle denoise reads the guide images beside the frames the denoiser shows (with the
    // denoiser off they would keep the view on the full kernels; a high-quality render sets
    // them as its own denoiser needs); images that do not fit in memory leave the view
    // without the denoiser, as a denoiser that could not start does.
    const bool guides = renderer.isNrdActive();
    if (highQuality || (!guides && !d.port)) return;
    const bool ready = runGuardedStep(SessionStep::DenoiserSwitch, shell, [&] {
        if (!d.port) d.port = std::make_unique<IdleRendererPort>(renderer);
        renderer.enableOidnAux(guides);
    });
    if (!ready) shell.turnViewportDenoiserOff();
}

void armIdleDenoise(ViewportDenoiser& d, Renderer& renderer, StudioShell& shell, bool highQuality) {
    if (!d.port) return;
    d.idle.configure(idle_denoise::idleDenoiseSettings());
    passSessionFlags(d, renderer, shell);
    if (highQuality) {
        renderer.setIdleDue(false);
        return;
    }
    const LightingSettings traced = viewportLighting();
    const bool allowed = renderer.isNrdActive() && !regionActive(renderer) && studio::currentViewMode() == 0 &&
                         !isPanoramicCamera(traced) && !session_state::demoOrbit().running && !navigation::flyKeys().any() &&
                         d.readyFrames >= 2;
    d.idle.setAllowed(allowed);
    // A view resting at its sample limit traces no frame that could enter the idle state: the
    // frame that would bring it to its limit enters it (the idle accumulation starts afresh
    // there and traces on to the limit), or the resting view is never denoised.
    const unsigned limit = studio::effectiveSampleLimit();
    d.idle.arm(*d.port, allowed, limit != 0 && renderer.accumulatedSamples() + 1 >= limit);
}

void afterFrameIdleDenoise(ViewportDenoiser& d, Renderer& renderer, const LightingSettings& traced, bool highQuality) {
    if (d.port && !highQuality) d.idle.update(*d.port, traced, false);
    if (d.readyFrames < 1000 && !renderer.denoiserStartupPending()) ++d.readyFrames;
}

bool restIdleDenoise(idle_denoise::Controller& idle, idle_denoise::RendererPort& port, const LightingSettings& traced,
                     StudioShell& shell) {
    runGuardedStep(SessionStep::IdleDenoise, shell, [&] { idle.update(port, traced, true); });
    return idle.isBusy();
}

bool restIdleDenoise(ViewportDenoiser& d, Renderer& renderer, StudioShell& shell) {
    if (!d.port) return false;
    passSessionFlags(d, renderer, shell);
    return restIdleDenoise(d.idle, *d.port, viewportLighting(), shell);
}

void prepareBuiltViewportFeatures(Renderer& built, StudioShell& shell) {
    if (!viewportDenoiserWanted(shell, session_state::liveLightingSettings()) || regionActive(built)) return;
    if (!warmupPipelinesReady() && !built.nrdKernelsReady()) return;
    runGuardedStep(SessionStep::ViewportFeatures, shell, [&] {
        ViewportBackends backends(built);
        backends.prepareViewportFeatures({});
    });
}
