#pragma once
// A high-quality render that a lost GPU device interrupted: what the capture keeps of it
// (one restart per render) and what the studio does with it once the scene is back.
// UI thread only.

#include <string_view>

#include "app/records/gpu_recovery_state.h"

class StudioShell;

// The one-retry rule is on unless HALCYTE_GPU_RENDER_RETRY_ONCE begins with "0" (`value`
// is the variable's text, null when unset).
bool gpuRenderRetryOnceRule(const char* value);

// The render part of a recovery for the running high-quality render (null when none runs):
// its job, unless this render already met a device loss while the one-retry rule holds (it
// is then given up), and whether a background render child runs.
GpuRenderRecovery gpuRenderRetryOnce(const RenderJobSpec* running);

// The recovery restarts or ends this render, so the session's end leaves it alone.
bool renderKeptForRecovery(const GpuRenderRecovery& render);

// After the reopened scene's first frame: a background child is polled again; a render
// given up ends with the driver-reset box; a kept one is asked to start again.
void recoverBackgroundRenderAfterGpuReset(const GpuRenderRecovery& render, StudioShell& shell);

// A recovery that will not reopen the scene ends the render it kept, so nobody waits for it.
void abandonRecoveredRender(const GpuRenderRecovery& render);

// The box a render given up shows.
inline constexpr std::string_view kRenderResetTwiceText =
    "The graphics driver reset twice while rendering this image, so Halcyte stopped the render (your scene and "
    "settings are kept). Try again with fewer render elements, update the graphics driver, or send a problem report "
    "from the Feedback menu.";
