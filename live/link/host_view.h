#pragma once
// The host's camera as a session follows it, made from a parsed host camera, and the orbit
// or explicit view a render takes from it.

#include <string>

#include "app/records/camera_records.h"
#include "app/records/vector3.h"
#include "live/snapshot_records.h"

struct HostView {
    float azimuth = 0, elevation = 0, distance = 10, roll = 0;
    Vec3f focus{0, 0, 0};
    float fieldOfView = 45;  // degrees
    bool hasView = false;
    Vec3f eye{0, 0, 0};
    Vec3f forward{0, 1, 0};
    Vec3f up{0, 0, 1};
    float clipNear = 0, clipFar = 0;
    std::string source;  // UTF-8

    friend bool operator==(const HostView&, const HostView&) = default;
};

// The orbit values and field of view, and with a view its vectors, clip range and source
// (the view's own field of view when it gives one).
HostView hostViewFromParsedCamera(const LiveCameraPose& parsed);

// The orbit of the host view; its explicit view only when the view looks no higher than
// about 7 degrees above the horizon (a steeper view keeps the orbit alone).
CameraState cameraStateFromHostView(const HostView& view);
