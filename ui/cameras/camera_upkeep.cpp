/*
 * Runs the camera panel's small per-frame duties and passes instance hiding on to the walk world.
 * The last roll shown and the clipping notice are kept between frames, so unchanged values cause
 * no repaint.
 */
#include "ui/cameras/camera_upkeep.h"

#include <cmath>

#include "app/process/log_stream.h"
#include "ui/cameras/camera_option_rules.h"
#include "ui/cameras/camera_options_host.h"
#include "ui/cameras/camera_options_panel.h"
#include "ui/cameras/saved_cameras.h"
#include "ui/navigation/walk/world_slot.h"

namespace cameras {
namespace {

ClippingNotice g_notice;
float g_rollShown = 0;

void showClippingNotice() {
    const CameraOptionsHost& h = cameraOptionsHost();
    const LightingSettings* s = h.lighting ? h.lighting() : nullptr;
    if (!s) return;
    // Without the hook, the clipping counts as applied.
    const bool applied = !h.clippingApplied || h.clippingApplied();
    const float near = (*s)[lighting::word::clipNear], far = (*s)[lighting::word::clipFar];
    const std::optional<std::string> text = clippingNoticeText(g_notice, applied, near, far);
    // No text means there is nothing new to say, so neither the log nor the status line is
    // touched.
    if (!text) return;
    log_stream::Line("CAMERA CLIPPING applied")
        .field("near", log_stream::formatDefault(near))
        .field("far", log_stream::formatDefault(far))
        .write();
    if (h.setStatus) h.setStatus(*text);
}

}  // namespace

void perFrameCameraUpkeep(const CameraState& camera, float fieldOfView) {
    showClippingNotice();
    // Radians to degrees: a roll of 0.5 is shown as about 28.65.
    const float roll = camera.roll * 57.295776f;
    // A NaN refreshes the row on each frame it lasts, and once more when it ends.
    if (roll != g_rollShown || std::isnan(roll) || std::isnan(g_rollShown)) {
        g_rollShown = roll;
        CameraOptionsPanel& p = cameraOptionsPanel();
        p.roll = roll;
        if (p.rollRow) wl::invalidateRect(p.rollRow, nullptr, false);
    }
    if (CameraLister* lister = cameraLister()) lister->onLiveCameraChanged(camera, fieldOfView);
}

void setWalkInstancesHidden(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& ranges, bool hidden) {
    for (const auto& [first, count] : ranges) walk::setWalkInstancesVisible(first, count, !hidden);
}

}  // namespace cameras
