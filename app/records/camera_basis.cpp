/*
 * Derives back from the two angles, builds the other three axes from it, then applies the roll to
 * right and up.
 */
#include "app/records/camera_basis.h"

#include <cmath>

CameraBasis cameraBasisFromAngles(float azimuth, float elevation, float roll) {
    const float ce = std::cos(elevation);
    CameraBasis basis;
    basis.back = {std::sin(azimuth) * ce, -std::cos(azimuth) * ce, std::sin(elevation)};
    basis.forward = -basis.back;
    basis.right = vec3::normalize(vec3::cross(basis.forward, Vec3f{0.0f, 0.0f, 1.0f}));
    basis.up = vec3::cross(basis.right, basis.forward);
    if (roll != 0.0f) {
        const float c = std::cos(roll);
        const float s = std::sin(roll);
        // Both turned vectors need the unrolled pair, so neither is stored until both are
        // computed.
        const Vec3f right = basis.right * c + basis.up * s;
        const Vec3f up = basis.up * c - basis.right * s;
        basis.right = right;
        basis.up = up;
    }
    return basis;
}
