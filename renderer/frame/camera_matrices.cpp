/*
 * Turns the camera state and lens settings into the block the trace kernels read, and that kind of
 * data into view and projection matrices. The lens scale links the two: cameraLensScale derives it
 * from the horizontal field of view or the panorama mode, buildCameraBlock stores it, and
 * buildCameraMatrices takes it back as an argument. Both paths must agree on handedness and on the
 * scale being horizontal.
 */
#include "renderer/frame/camera_matrices.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/records/camera_basis.h"
#include "app/records/render_choices.h"

namespace {

namespace lw = lighting::word;

void put(float destination[3], Vec3f v) {
    destination[0] = v.x;
    destination[1] = v.y;
    destination[2] = v.z;
}

Vec3f vec(const float v[3]) { return {v[0], v[1], v[2]}; }

}  // namespace

float cameraLensScale(const LightingSettings& settings, std::uint32_t width) {
    float scale = std::tan(settings[lw::fieldOfView] * 0.017453292f * 0.5f);
    const std::int32_t mode = projectionMode(settings);
    if (mode == 0) return scale;
    const float w = static_cast<float>(std::max<std::uint32_t>(width, 1));
    const float eyeWidth = panoramaStereoMode(settings) == 1 ? w / 2 : w;
    float angle = 2.0f, cell = eyeWidth / 6;
    if (mode == 1) angle = 6.2831855f, cell = eyeWidth;
    if (mode == 5) angle = 3.1415927f, cell = eyeWidth;
    // The width cancels out, so the scale depends only on mode and stereo layout: mode 1 gives pi,
    // or 2 pi when each eye has half the width.
    scale = w * 0.5f * (angle / cell);
    return scale;
}

frame_contract::CameraBlock buildCameraBlock(const CameraState& camera, const LightingSettings& settings,
                                             std::uint32_t width, std::uint32_t height) {
    frame_contract::CameraBlock block;
    // Clears padding and any field not set below, so equal cameras give equal bytes.
    std::memset(&block, 0, sizeof block);
    Vec3f eye, forward, right, up;
    if (!camera.explicitView) {
        const CameraBasis basis = cameraBasisFromAngles(camera.azimuth, camera.elevation, camera.roll);
        forward = basis.forward;
        right = basis.right;
        up = basis.up;
        eye = camera.focus + basis.back * camera.distance;
    } else {
        forward = vec3::normalize(camera.forward);
        // camera.up need not be perpendicular to forward; the second cross product rebuilds it.
        // Forward +Y with up +Z gives right +X and up +Z.
        right = vec3::normalize(vec3::cross(forward, camera.up));
        up = vec3::cross(right, forward);
        eye = camera.eye;
    }
    put(block.eye, eye);
    put(block.forward, forward);
    put(block.right, right);
    put(block.up, up);
    block.lensScale = cameraLensScale(settings, width);
    block.aspect = static_cast<float>(width) / static_cast<float>(height);
    block.width = width;
    block.height = height;
    return block;
}

// The length test also rejects a zero forward vector, which is finite but gives no direction.
bool cameraBlockTraceable(const frame_contract::CameraBlock& block) {
    const float* parts[4] = {block.eye, block.forward, block.right, block.up};
    for (const float* v : parts)
        for (int k = 0; k < 3; ++k)
            if (!std::isfinite(v[k])) return false;
    return vec3::length(vec(block.forward)) > 0;
}

CameraMatrices& buildCameraMatrices(CameraMatrices& destination, const float eyeIn[3], const float forwardIn[3],
                                    const float upIn[3], float lensScale, float aspect) {
    const Vec3f eye = vec(eyeIn);
    // The view looks down its negative z axis, hence the minus sign.
    const Vec3f z = -vec3::normalize(vec(forwardIn));
    const Vec3f x = vec3::normalize(vec3::cross(vec(upIn), z));
    const Vec3f y = vec3::cross(z, x);
    Matrix4& v = destination.view;
    v = Matrix4{};
    const Vec3f axes[3] = {x, y, z};
    for (int c = 0; c < 3; ++c) {
        v.at(0, c) = c == 0 ? x.x : c == 1 ? y.x : z.x;
        v.at(1, c) = c == 0 ? x.y : c == 1 ? y.y : z.y;
        v.at(2, c) = c == 0 ? x.z : c == 1 ? y.z : z.z;
        // With row vectors the axes form the columns and the translation sits in the last row, so
        // the eye itself maps to the origin.
        v.at(3, c) = -vec3::dot(axes[c], eye);
    }
    v.at(3, 3) = 1;

    // Dividing the horizontal scale by the aspect gives the vertical one. Scale 1 at aspect 2
    // leads to h = 2 and w = 1.
    const float fovY = 2 * std::atan(lensScale / aspect);
    const float h = std::cos(fovY / 2) / std::sin(fovY / 2);
    const float w = h / aspect;
    const float range = kProjectionFar / (kProjectionNear - kProjectionFar);
    Matrix4& p = destination.projection;
    p = Matrix4{};
    p.at(0, 0) = w;
    p.at(1, 1) = h;
    p.at(2, 2) = range;
    // Puts -z into w. A point at z = -near then gets depth 0 and one at z = -far gets depth 1.
    p.at(2, 3) = -1;
    p.at(3, 2) = range * kProjectionNear;
    return destination;
}

// Under the row-vector convention a acts first, so view times projection is multiplyMatrix(view,
// projection).
Matrix4 multiplyMatrix(const Matrix4& a, const Matrix4& b) {
    Matrix4 out;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            float sum = 0;
            for (int k = 0; k < 4; ++k) sum += a.at(r, k) * b.at(k, c);
            out.at(r, c) = sum;
        }
    return out;
}

// Shifts and tilt count with either sign, while the clip distances and autoVertical count only
// when positive.
bool cameraHasLensEffects(const LightingSettings& s) {
    return s[lw::lensShiftX] != 0 || s[lw::lensShiftY] != 0 || s[lw::clipNear] > 0 || s[lw::clipFar] > 0 ||
           s[lw::cameraProjection] >= 0.5f || s[lw::autoVertical] > 0 || s[lw::horizontalTilt] != 0;
}
