#pragma once
// A camera high above a room and looking up, so that every ray leaves the scene at once and a
// sample costs a fraction of the room's: for tests whose renders must run at a large size (an
// in-studio render traces at the project's 1920 x 1080) and which read nothing of their pictures.

#include "app/records/camera_records.h"

namespace test_support {

inline void lookUpIntoTheSky(CameraState& camera) {
    camera.focus = Vec3f{0.0f, 0.0f, 1000.0f};
    camera.elevation = -1.2f;
}

}  // namespace test_support
