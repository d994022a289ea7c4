/*
 * Carries a host camera from its parsed form to the state a render uses, filling in defaults and
 * choosing between orbit and explicit view.
 */
#include "live/link/host_view.h"

#include <algorithm>
#include <cmath>

namespace {

// Angle to the vertical axis (radians) above which the host's explicit view is taken.
constexpr float kViewAngleLimit = 1.449f;

}  // namespace

HostView hostViewFromParsedCamera(const LiveCameraPose& parsed) {
    HostView view;
    view.azimuth = parsed.azimuth;
    view.elevation = parsed.elevation;
    view.distance = parsed.distance;
    view.roll = parsed.roll;
    view.focus = parsed.focus;
    if (parsed.fieldOfView > 0) view.fieldOfView = parsed.fieldOfView;  // a pose without one keeps 45
    if (parsed.hasView) {
        view.hasView = true;
        // Overrides the pose's value: pose 50 and view 35 give 35, pose 50 and view 0 keep 50.
        if (parsed.viewFieldOfView > 0) view.fieldOfView = parsed.viewFieldOfView;
        view.eye = parsed.eye;
        view.forward = parsed.forward;
        view.up = parsed.up;
        view.clipNear = parsed.clipNear;
        view.clipFar = parsed.clipFar;
        view.source = parsed.source;
    }
    return view;
}

CameraState cameraStateFromHostView(const HostView& view) {
    CameraState camera;
    camera.azimuth = view.azimuth;
    camera.elevation = view.elevation;
    camera.distance = view.distance;
    camera.focus = view.focus;
    camera.roll = view.roll;
    camera.explicitView = false;
    camera.eye = {0, 0, 0};
    camera.forward = {0, 1, 0};
    camera.up = {0, 0, 1};
    if (view.hasView) {
        // NaN is tested first because clamp would pass it on; it becomes straight up, which keeps
        // the orbit. The clamp holds acos within its domain when rounding pushes z past 1.
        const float z = std::isnan(view.forward.z) ? 1.0f : std::clamp(view.forward.z, -1.0f, 1.0f);
        const float angle = std::fabs(std::acos(z));
        // A level view (z 0) has angle 1.571 and is taken; z 0.5 gives 1.047 and keeps the orbit.
        camera.explicitView = angle > kViewAngleLimit;
        if (camera.explicitView) {
            camera.eye = view.eye;
            camera.forward = view.forward;
            camera.up = view.up;
        }
    }
    return camera;
}
