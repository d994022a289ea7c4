#pragma once
// The viewport's own camera control on the live camera: orbit and pan drags and the
// wheel's dolly step. Pure functions of the camera and the input.

#include "app/records/camera_records.h"

namespace viewport_camera {

// Radians per pixel of an orbit drag: 0.03 / |distance| beyond 5 scene units, else 0.006.
float orbitRate(float distance);
// One orbit step from the last cursor (lx, ly) to (x, y); elevation stays in -1.45..1.45.
void orbitStep(CameraState& camera, int lx, int ly, int x, int y);
// One pan step: the focus follows the cursor at the focus distance; `fovDegrees` is the
// field of view across `clientWidth` pixels.
void panStep(CameraState& camera, float fovDegrees, int clientWidth, int lx, int ly, int x, int y);
// The distance after a wheel step of `delta` (120 per notch, negative backwards): never
// beyond the larger of the distance and 200, nor beyond 4000, nor nearer than 1.
float wheelDolly(float distance, int delta);

}  // namespace viewport_camera
