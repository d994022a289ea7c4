/*
 * Turns a camera description into a position, target and up vector, and derives orbit values from
 * an explicit pose. The azimuth, elevation and roll formulas of the two directions mirror each
 * other, so a sign changed in one must change in the other. The maths runs in double and is
 * narrowed to float when written back to the view.
 */
#include "app/records/animation_camera_view.h"

#include <algorithm>
#include <cmath>

namespace anim {
namespace {

Vec3 widen(const std::array<float, 3>& v) { return {v[0], v[1], v[2]}; }

}  // namespace

bool normalize3(Vec3& v) {
    const double len = length3(v);
    // The negated comparison also refuses a not-a-number length.
    if (!(len > 1e-12) || !std::isfinite(len)) return false;
    for (double& c : v) c /= len;
    return true;
}

Vec3 cross3(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

double dot3(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

double length3(const Vec3& v) { return std::sqrt(dot3(v, v)); }

CameraFrame cameraKeyToView(const CameraView& view) {
    CameraFrame frame;
    if (view.isExplicit) {
        frame.position = widen(view.eye);
        Vec3 f = widen(view.forward);
        if (!normalize3(f)) f = {0.0, 1.0, 0.0};
        Vec3 r = cross3(f, widen(view.up));
        // An up parallel to the view direction gives no right vector: world up steps in, then +X
        // for a vertical view. Forward and up both (0, 0, 1) end as right (1, 0, 0) and up (0, -1,
        // 0).
        if (!normalize3(r)) {
            r = cross3(f, {0.0, 0.0, 1.0});
            if (!normalize3(r)) r = {1.0, 0.0, 0.0};
        }
        frame.up = cross3(r, f);
        for (int i = 0; i < 3; ++i) frame.target[i] = frame.position[i] + f[i] * view.distance;
        return frame;
    }
    const double a = view.azimuth, e = view.elevation, d = view.distance;
    // Azimuth 0 and elevation 0 give (0, -1, 0): the eye stands on the -Y side of the focus and
    // looks along +Y.
    const Vec3 offset{std::sin(a) * std::cos(e), -std::cos(a) * std::cos(e), std::sin(e)};
    for (int i = 0; i < 3; ++i) {
        frame.position[i] = view.focus[i] + d * offset[i];
        frame.target[i] = view.focus[i];
    }
    const Vec3 f{-offset[0], -offset[1], -offset[2]};
    Vec3 r = cross3(f, {0.0, 0.0, 1.0});
    normalize3(r);
    Vec3 up = cross3(r, f);
    if (view.roll != 0.0f) {
        const double c = std::cos(view.roll), s = std::sin(view.roll);
        for (int i = 0; i < 3; ++i) up[i] = up[i] * c - r[i] * s;
    }
    frame.up = up;
    return frame;
}

void orbitFromExplicit(CameraView& view) {
    Vec3 f = widen(view.forward);
    if (!normalize3(f)) f = {0.0, 1.0, 0.0};
    Vec3 r = cross3(f, widen(view.up));
    normalize3(r);

    // b points from the focus towards the eye.
    const Vec3 b{-f[0], -f[1], -f[2]};
    const double h = std::hypot(b[0], b[1]);
    // A vertical view has no horizontal direction to measure, so the azimuth comes from the right
    // vector, which leaves the roll near zero.
    const double azimuth = h > 0.00001 ? std::atan2(b[0], -b[1]) : std::atan2(r[1], r[0]);
    const double elevation = std::clamp(std::atan2(b[2], h), -1.45, 1.45);

    // Roll against the unrolled orbit camera at that azimuth and elevation.
    const Vec3 r0{std::cos(azimuth), std::sin(azimuth), 0.0};
    const Vec3 u0{-std::sin(azimuth) * std::sin(elevation), std::cos(azimuth) * std::sin(elevation),
                  std::cos(elevation)};
    double roll = std::atan2(dot3(u0, r), dot3(r0, r));
    if (!std::isfinite(roll)) roll = 0.0;
    roll = std::clamp(roll, -3.141593, 3.141593);

    view.azimuth = static_cast<float>(azimuth);
    view.elevation = static_cast<float>(elevation);
    view.roll = static_cast<float>(roll);
    // Must precede the focus line, which steps the clamped distance from the eye, so that focus
    // and distance agree.
    view.distance = std::clamp(view.distance, 1.0f, 200.0f);
    for (int i = 0; i < 3; ++i) view.focus[i] = static_cast<float>(view.eye[i] + f[i] * view.distance);
}

}  // namespace anim
