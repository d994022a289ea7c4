/*
 * Answers two command ids and tells the caller by the returned number which one it took. The first
 * looks up the home card and makes it current through the ordinary camera activation. The second
 * changes nothing: it gathers the follow state, the bound live camera, the lighting words and the
 * selected card into one log line.
 */
#include "ui/cameras/host_view_commands.h"

#include <cmath>

#include "app/process/log_stream.h"
#include "ui/cameras/camera_activation.h"
#include "ui/cameras/host_view_follow.h"
#include "ui/cameras/saved_cameras.h"

namespace cameras {
namespace {

std::string pair(float a, float b) { return log_stream::formatDefault(a) + "," + log_stream::formatDefault(b); }

}  // namespace

int hostViewCommand(int id) {
    if (id == 4910) {
        const std::int64_t home = findHomeCard();
        if (home >= 0) activateCamera(static_cast<std::size_t>(home));
        return 1;
    }
    if (id != 4911) return 0;
    const HostViewFollow& f = hostViewFollow();
    const SavedCamerasBinding& b = savedCamerasBinding();
    const CameraState camera = b.view ? *b.view : CameraState{};
    double eye[3] = {camera.eye.x, camera.eye.y, camera.eye.z};
    // An orbiting camera's eye is worked out from its focus, its angles in radians and its
    // distance. With the focus at the origin, both angles 0 and distance 5 it is (0, -5, 0); an
    // elevation of a quarter turn moves it to (0, 0, 5).
    if (!camera.explicitView) {
        const double a = camera.azimuth, e = camera.elevation, d = camera.distance;
        eye[0] = camera.focus.x + std::sin(a) * std::cos(e) * d;
        eye[1] = camera.focus.y - std::cos(a) * std::cos(e) * d;
        eye[2] = camera.focus.z + std::sin(e) * d;
    }
    // A named local, because the reference below may point at it until the log line is written.
    const LightingSettings fallback;
    const LightingSettings& l = b.lighting ? *b.lighting : fallback;
    const CameraLister* lister = cameraLister();
    const std::int64_t selected =
        lister && lister->activeIndex() ? static_cast<std::int64_t>(*lister->activeIndex()) : std::int64_t{-1};
    log_stream::Line("HOST VIEW STATE")
        .field("following", f.following)
        .field("has_view", f.hasView)
        .field("received", f.received)
        .field("applied", f.applied)
        .field("stops", f.stops)
        .field("resumes", f.resumes)
        .field("kept_host_time", f.keptHostTime)
        .field("azimuth", camera.azimuth)
        .field("elevation", camera.elevation)
        .field("roll", camera.roll)
        .field("eye", log_stream::formatDefault(eye[0]) + "," + log_stream::formatDefault(eye[1]) + "," +
                          log_stream::formatDefault(eye[2]))
        .field("explicit", camera.explicitView)
        .field("fov", l[lighting::word::fieldOfView])
        .field("clip", pair(l[lighting::word::clipNear], l[lighting::word::clipFar]))
        .text("source", f.storedView.source)
        .field("home", findHomeCard())
        .field("selected", selected)
        .write();
    return 2;
}

}  // namespace cameras
