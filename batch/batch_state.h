#pragma once
// The process-wide records of the batch renderer: set by one `--render` run, read by the
// frames it renders, and overwritten by the next run of a `--serve-queue` process.

#include <cstdint>
#include <vector>

#include "app/records/lighting_settings.h"
#include "app/records/viewer_light.h"
#include "output/frame_plan.h"
#include "renderer/frame/state.h"

namespace batch {

// The render region of a cropped run, in pixels of the full output.
struct CropRegion {
    bool enabled = false;
    std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // x1 and y1 exclusive
    std::uint32_t width = 0, height = 0;           // the full output
};

CropRegion& cropRegion();

// The lighting re-framed onto the crop region when a crop is in force, else unchanged.
LightingSettings cropFramedSettings(const LightingSettings& settings, const CropRegion& crop);
inline LightingSettings cropFramedSettings(const LightingSettings& settings) {
    return cropFramedSettings(settings, cropRegion());
}

// The view of the last frame saved through the full save path, which the velocity element
// of the next frame measures motion against.
struct PreviousFrameView {
    bool valid = false;
    CameraState camera;
    render_output::PreviousFrame view;  // the renderer's view basis of that frame
};

PreviousFrameView& previousFrameView();
// Forgets it: a new run (except a device-loss retry of the same run) starts without one.
void forgetPreviousFrameView();

// Light-material values that could not be resolved before the scene's live additions.
std::vector<LightOverride>& pendingLightMaterialValues();
// The light overrides and viewer lights last applied to the renderer.
std::vector<LightOverride>& appliedLightOverrides();
std::vector<ViewerLight>& appliedViewerLights();

// Clears every record above at the start of a run (the previous view only when asked).
void resetBatchState(bool keepPreviousView);

}  // namespace batch
