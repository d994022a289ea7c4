#pragma once
// Placing the orbit camera so that a world box fills the view with a margin, keeping the
// camera's viewing direction.

#include "app/records/camera_records.h"
#include "ui/objects/frame_box.h"

// The first estimate of the orbit distance; 10 when the box is not valid. `fovDegrees` is the
// horizontal field of view, `aspect` width over height.
float cameraFitDistance(const CameraState& camera, const frame_bounds::Box& box, float fovDegrees, float aspect,
                        float margin);

// Sets the camera's target and distance (the estimate refined by six projection passes) and
// clears its explicit view; an invalid box leaves the camera unchanged.
void fitCameraToBox(CameraState& camera, const frame_bounds::Box& box, float fovDegrees, float aspect, float margin);
