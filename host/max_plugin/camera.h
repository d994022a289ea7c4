#pragma once
// The camera of a final render, from a camera node or from a perspective view.

#include "host/max_host/host_calls.h"
#include "request.h"

namespace k4pentrax {

inline constexpr uint32_t kCameraSuper = 0x20;

// From the node when it shows a camera, else from the view (null: none).
Camera computeCamera(void* viewNode, const host_view_params* view, int32_t time);
// Eye, forward (−z) and up (y) of a view-to-world transform.
Camera cameraFromTransform(const host_matrix3& toWorld, float fov);
// The inverse of an affine transform (a singular one gives non-finite rows).
host_matrix3 invertAffine(const host_matrix3& m);

}  // namespace k4pentrax
