#pragma once
// The session's viewport denoiser: the renderer's real-time denoiser, started beside the
// first frames and switched on and off as the view asks for it, and the idle denoise of a
// view at rest (OpenImageDenoise on a worker, faded in over the noisy picture). One record
// per session; it goes before the renderer it works on.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "app/records/lighting_settings.h"
#include "denoise/idle_denoise.h"
#include "platform/wl/wl_types.h"

class IdleRendererPort;
class Renderer;
struct DenoiserStartup;
class StudioShell;
class ViewportBackends;

struct ViewportDenoiser;
// The idle worker stops, then the idle port and the backends leave the renderer (before it
// is destroyed or handed on); a closed record does nothing.
void closeViewportDenoiser(ViewportDenoiser& d);

struct ViewportDenoiser {
    ViewportDenoiser();
    ViewportDenoiser(const ViewportDenoiser&) = delete;
    ViewportDenoiser& operator=(const ViewportDenoiser&) = delete;
    ~ViewportDenoiser();

    std::unique_ptr<ViewportBackends> backends;
    idle_denoise::Controller idle;
    std::unique_ptr<IdleRendererPort> port;  // made when the denoiser first runs
    Renderer* renderer = nullptr;
    bool toggled = false;         // this iteration switched the denoiser on or off
    bool warmupPending = false;   // pipelines were still compiling when the viewer became ready
    std::uint32_t readyFrames = 0;  // drawn frames since the start-up finished (at most 1000)
    std::optional<std::chrono::steady_clock::time_point> overBudgetSince;
};

// Starts a renderer's denoiser start-up beside its frames unless it has one, has its
// denoiser already or runs the experimental wavefront kernels ("DENOISER STARTUP
// background nrd=1 dlss=…"); raises the thread's creation error.
std::shared_ptr<DenoiserStartup> startRendererDenoisers(Renderer& renderer);

// Releases a renderer on a background thread ("FL2 RELEASED <label>"), noting whether its
// denoiser start-up still ran.
void releaseRendererInBackground(const char* label, std::unique_ptr<Renderer>& renderer);
// Before an opening with the viewport denoiser on starts its own start-up: while a renderer
// released with its start-up still running is being destroyed, waits for that release
// (pumping messages; "FL2 WAITED for background release (denoiser start-up of the previous
// renderer) ms=").
void waitForReleasedDenoiserStartup(wl::WindowHandle root, bool enabled);

// The opening: with the viewport denoiser on, its start-up; the backends go on the renderer
// and the idle denoise is configured. Logs "SHADER WARMUP viewer ready with <n>
// pipeline(s) still compiling" when the warm-up is not done.
void openViewportDenoiser(ViewportDenoiser& d, Renderer& renderer, bool enabled,
                          std::function<std::chrono::steady_clock::time_point()> clock);

// The view asks for the denoiser: it is on in the settings, the view mode is Beauty and the
// viewport's camera is not panoramic.
bool viewportDenoiserWanted(StudioShell& shell, const LightingSettings& live);

// One loop iteration's switch: "Shader optimization finished: viewport denoiser on." once
// the warm-up ends; the denoiser off during a high-quality render, with a region, or when the
// view does not ask for it; on when it runs already or its kernels are ready. A failure turns
// the setting off with "Viewport denoiser unavailable: <what>".
void switchViewportDenoiser(ViewportDenoiser& d, Renderer& renderer, StudioShell& shell, bool highQuality);

// Before a drawn frame: arms the renderer's idle state when the view has rested long enough
// and idle denoising is allowed (the denoiser runs, Beauty, not panoramic, no region, no
// orbit, no fly key, the denoisers ready for two frames); during a high-quality render the
// idle state is cleared.
void armIdleDenoise(ViewportDenoiser& d, Renderer& renderer, StudioShell& shell, bool highQuality);
// After a drawn frame (not during a high-quality render): the idle controller's frame work.
void afterFrameIdleDenoise(ViewportDenoiser& d, Renderer& renderer, const LightingSettings& traced, bool highQuality);
// The idle branch: results and fades go on while nothing is traced ("IDLE DENOISE paused
// tick failed: <what>" on a failure). True while the idle worker is busy.
bool restIdleDenoise(ViewportDenoiser& d, Renderer& renderer, StudioShell& shell);
// The same step on any renderer port (tests hand in their own).
bool restIdleDenoise(idle_denoise::Controller& idle, idle_denoise::RendererPort& port, const LightingSettings& traced,
                     StudioShell& shell);

// The hand-over to a renderer built beside the preview: its viewport features are prepared
// once the warm-up is done or its denoiser's kernels are ready ("HW2 VIEWPORT FEATURES
// failed: <what>" on a failure).
void prepareBuiltViewportFeatures(Renderer& built, StudioShell& shell);

// The warm-up has compiled every pipeline queued on it.
bool warmupPipelinesReady();
