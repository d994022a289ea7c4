/*
 * Builds the eye, axes and field of view of a render, or an error text when the view cannot be
 * used. A node that shows a camera is tried first and its transform is used directly; a
 * perspective view has its matrix inverted first, because the shared conversion expects
 * view-to-world. Matrices hold axis images in rows 0 to 2 and the translation in row 3.
 */
#include "camera.h"

#include <cmath>

namespace k4pentrax {

namespace {

void normalised(const float in[3], float out[3]) {
    const float length = std::sqrt(in[0] * in[0] + in[1] * in[1] + in[2] * in[2]);
    for (int k = 0; k < 3; ++k) out[k] = in[k] / length;
}

// Only the error is filled in; `valid` is set to true by cameraFromTransform alone.
Camera failed(const char* error) {
    Camera camera;
    camera.error = error;
    return camera;
}

}  // namespace

Camera cameraFromTransform(const host_matrix3& m, float fov) {
    Camera camera;
    const float back[3] = {m.rows[2][0], m.rows[2][1], m.rows[2][2]};
    normalised(back, camera.forward);
    // The view looks along negative z, so row 2 is negated: an identity transform gives forward
    // (0, 0, -1) and up (0, 1, 0). Normalising removes any node scale from both directions, while
    // the eye is taken unscaled.
    for (float& v : camera.forward) v = -v;
    normalised(m.rows[1], camera.up);
    for (int k = 0; k < 3; ++k) camera.eye[k] = m.rows[3][k];
    camera.fov = fov;
    camera.valid = true;
    return camera;
}

host_matrix3 invertAffine(const host_matrix3& m) {
    const auto& r = m.rows;
    // Rows are the images of the axes: p' = p * A + t, so p = (p' - t) * A^-1.
    const float det = r[0][0] * (r[1][1] * r[2][2] - r[1][2] * r[2][1]) -
                      r[0][1] * (r[1][0] * r[2][2] - r[1][2] * r[2][0]) +
                      r[0][2] * (r[1][0] * r[2][1] - r[1][1] * r[2][0]);
    const float inv = 1.0f / det;
    host_matrix3 out{};
    auto& o = out.rows;
    o[0][0] = (r[1][1] * r[2][2] - r[1][2] * r[2][1]) * inv;
    o[0][1] = (r[0][2] * r[2][1] - r[0][1] * r[2][2]) * inv;
    o[0][2] = (r[0][1] * r[1][2] - r[0][2] * r[1][1]) * inv;
    o[1][0] = (r[1][2] * r[2][0] - r[1][0] * r[2][2]) * inv;
    o[1][1] = (r[0][0] * r[2][2] - r[0][2] * r[2][0]) * inv;
    o[1][2] = (r[0][2] * r[1][0] - r[0][0] * r[1][2]) * inv;
    o[2][0] = (r[1][0] * r[2][1] - r[1][1] * r[2][0]) * inv;
    o[2][1] = (r[0][1] * r[2][0] - r[0][0] * r[2][1]) * inv;
    o[2][2] = (r[0][0] * r[1][1] - r[0][1] * r[1][0]) * inv;
    // The translation is carried back through the inverted axes. With a scale of 2 and a shift of
    // 10 in x, the inverse scales by 0.5 and shifts by -5, so 12 maps back to 1.
    for (int c = 0; c < 3; ++c) o[3][c] = -(r[3][0] * o[0][c] + r[3][1] * o[1][c] + r[3][2] * o[2][c]);
    return out;
}

Camera computeCamera(void* viewNode, const host_view_params* view, int32_t time) {
    if (viewNode && host_node_world_super_class && host_node_world_super_class(viewNode, time) == kCameraSuper) {
        host_camera_state state{};
        if (host_camera_state_at && host_camera_state_at(viewNode, time, &state)) {
            // An orthographic camera ends in an error instead of falling through to the view,
            // which could show something else. If the camera state cannot be read, the view is
            // used.
            if (state.orthographic) return failed("Orthographic cameras are not supported by Halcyte yet.");
            host_matrix3 transform{};
            if (host_object_transform_after_warps) host_object_transform_after_warps(viewNode, time, &transform);
            return cameraFromTransform(transform, state.fov);
        }
    }
    if (!view) return failed("No view to render.");
    if (view->projection != HOST_PROJECTION_PERSPECTIVE)
        return failed("Orthographic views are not supported by Halcyte yet. Render a perspective or camera view.");
    return cameraFromTransform(invertAffine(view->affine), view->fov);
}

}  // namespace k4pentrax
