/*
 * Finds how far back an orbit camera must stand for the eight corners of a box to fit its view. A
 * closed-form estimate measured from the box centre seeds a loop that projects the corners,
 * recentres the target and rescales the distance. The viewing angles are only read; focus and
 * distance are written once the loop ends.
 */
#include "ui/objects/camera_fit.h"

#include <algorithm>
#include <cmath>

#include "app/records/camera_basis.h"
#include "app/records/vector3.h"

namespace {

using vec3::dot;

struct Lens {
    float tanH = 0;
    float tanV = 0;
};

// Half-extents of the view at depth 1. At 90 degrees and aspect 2, tanH is 1 and tanV 0.5; the
// clamps keep the tangent finite and the divisor above zero.
Lens lensOf(float fovDegrees, float aspect) {
    const float fov = std::clamp(fovDegrees, 1.0f, 170.0f);
    Lens lens;
    lens.tanH = std::tan(fov * 0.5f * 3.1415927f / 180.0f);
    lens.tanV = lens.tanH / std::max(aspect, 0.001f);
    return lens;
}

// Bits 0, 1 and 2 of the index pick the maximum of x, y and z, so 5 gives max x, min y, max z.
Vec3f corner(const frame_bounds::Box& box, int index) {
    return {box.v[(index & 1) ? 3 : 0], box.v[(index & 2) ? 4 : 1], box.v[(index & 4) ? 5 : 2]};
}

Vec3f centreOf(const frame_bounds::Box& box) {
    return {(box.v[0] + box.v[3]) * 0.5f, (box.v[1] + box.v[4]) * 0.5f, (box.v[2] + box.v[5]) * 0.5f};
}

}  // namespace

float cameraFitDistance(const CameraState& camera, const frame_bounds::Box& box, float fovDegrees, float aspect,
                        float margin) {
    if (!box.valid()) return 10.0f;
    const CameraBasis basis = cameraBasisFromAngles(camera.azimuth, camera.elevation, camera.roll);
    const Lens lens = lensOf(fovDegrees, aspect);
    const Vec3f centre = centreOf(box);
    float d = 0.05f;
    for (int i = 0; i < 8; ++i) {
        const Vec3f rel = corner(box, i) - centre;
        const float depth = dot(basis.forward, rel);
        // Corners come in opposite pairs around the centre, so adding depth covers the nearer
        // corner of each pair. A 2x2x2 box seen along an axis at 90 degrees, aspect 1 and margin 1
        // needs 1 / 1 + 1 = 2.
        d = std::max({d, std::fabs(dot(basis.right, rel)) * margin / lens.tanH + depth,
                      std::fabs(dot(basis.up, rel)) * margin / lens.tanV + depth, depth + 0.05f});
    }
    return d;
}

void fitCameraToBox(CameraState& camera, const frame_bounds::Box& box, float fovDegrees, float aspect, float margin) {
    if (!box.valid()) return;
    const CameraBasis basis = cameraBasisFromAngles(camera.azimuth, camera.elevation, camera.roll);
    const Lens lens = lensOf(fovDegrees, aspect);
    Vec3f target = centreOf(box);
    float distance = cameraFitDistance(camera, box, fovDegrees, aspect, margin);
    for (int pass = 0; pass < 6; ++pass) {
        const Vec3f eye = target - basis.forward * distance;
        float minX = 1e30f, maxX = -1e30f, minY = 1e30f, maxY = -1e30f;
        for (int i = 0; i < 8; ++i) {
            const Vec3f rel = corner(box, i) - eye;
            const float z = std::max(dot(basis.forward, rel), 0.05f);
            const float sx = dot(basis.right, rel) / (z * lens.tanH);
            const float sy = dot(basis.up, rel) / (z * lens.tanV);
            minX = std::min(minX, sx);
            maxX = std::max(maxX, sx);
            minY = std::min(minY, sy);
            maxY = std::max(maxY, sy);
        }
        const float half = std::max((maxX - minX) * 0.5f, (maxY - minY) * 0.5f);
        // The shift uses the distance the corners were projected with, so it must precede the
        // distance update.
        target = target + basis.right * ((maxX + minX) * 0.5f * distance * lens.tanH) +
                 basis.up * ((maxY + minY) * 0.5f * distance * lens.tanV);
        // A half of 1 fills the view, so 0.5 halves the distance at margin 1; a box that projects
        // to a point keeps its distance.
        if (half > 0.0001f) distance = std::max(half * distance * margin, 0.05f);
    }
    camera.focus = target;
    camera.distance = distance;
    camera.explicitView = false;
}
