#pragma once
// Conversions between the orbit and the explicit description of a `CameraView`.
// Camera frame convention: local −Z looks forward, +Y is up, +X is right; world up is +Z.

#include "app/records/camera_view.h"

#include <array>

namespace anim {

using Vec3 = std::array<double, 3>;

// A camera as two points and a direction: where it stands, what it looks at, its unit up.
struct CameraFrame {
    Vec3 position{0.0, 0.0, 0.0};
    Vec3 target{0.0, 1.0, 0.0};
    Vec3 up{0.0, 0.0, 1.0};
};

// Divides the vector by its length when that is above 1e-12 and finite; otherwise
// leaves it unchanged and returns false.
bool normalize3(Vec3& v);

Vec3 cross3(const Vec3& a, const Vec3& b);
double dot3(const Vec3& a, const Vec3& b);
double length3(const Vec3& v);

// The camera's position, the point it looks at and its up vector.
CameraFrame cameraKeyToView(const CameraView& view);

// Fills azimuth, elevation, roll, distance and focus from eye, forward and up.
void orbitFromExplicit(CameraView& view);

}  // namespace anim
