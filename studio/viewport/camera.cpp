/*
 * Turns mouse drags and wheel turns into changes of an orbit camera given by azimuth, elevation,
 * roll, distance and a focus point. Each step takes the previous and the current pointer position
 * and changes the camera in place, with no state kept between calls.
 */
#include "studio/viewport/camera.h"

#include <algorithm>
#include <cmath>

#include "app/records/camera_basis.h"

namespace viewport_camera {

// Radians per pixel, falling with distance: 0.003 at distance 10. Both branches give 0.006 at 5,
// so the speed does not jump there.
float orbitRate(float distance) {
    const float d = std::fabs(distance);
    return d > 5.0f ? 0.03f / d : 0.006f;
}

void orbitStep(CameraState& camera, int lx, int ly, int x, int y) {
    const float k = orbitRate(camera.distance);
    camera.azimuth += static_cast<float>(lx - x) * k;
    // The limit of 1.45 radians, about 83 degrees, stops short of looking straight up or down.
    camera.elevation = std::clamp(camera.elevation + static_cast<float>(y - ly) * k, -1.45f, 1.45f);
}

void panStep(CameraState& camera, float fovDegrees, int clientWidth, int lx, int ly, int x, int y) {
    const float w = static_cast<float>(std::max(clientWidth, 1));
    // World units per pixel at the focus distance, so the scene follows the pointer: 90 degrees,
    // distance 10 and 1000 pixels give 20 / 1000 = 0.02.
    const float s = std::tan(fovDegrees * 0.017453292f * 0.5f) * (2.0f * camera.distance) / w;
    Vec3f right, up;
    if (camera.roll != 0.0f) {
        const CameraBasis basis = cameraBasisFromAngles(camera.azimuth, camera.elevation, camera.roll);
        right = basis.right;
        up = basis.up;
    } else {
        right = Vec3f{std::cos(camera.azimuth), std::sin(camera.azimuth), 0.0f};
        up = cameraBasisFromAngles(camera.azimuth, camera.elevation, 0.0f).up;
    }
    const float dx = static_cast<float>(lx - x) * s, dy = static_cast<float>(y - ly) * s;
    camera.focus.x += dx * right.x + dy * up.x;
    camera.focus.y += dx * right.y + dy * up.y;
    camera.focus.z += dx * right.z + dy * up.z;
}

float wheelDolly(float distance, int delta) {
    const float d = distance * std::pow(0.88f, static_cast<float>(delta) / 120.0f);
    // One notch of 120 takes distance 10 to 8.8. Outward, a camera nearer than 200 stops at 200,
    // and one between 200 and 4000 stays where it is.
    const float upper = std::clamp(distance, 200.0f, 4000.0f);
    if (d > upper) return upper;
    if (d < 1.0f) return 1.0f;
    return d;
}

}  // namespace viewport_camera
