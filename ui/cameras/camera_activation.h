#pragma once
// Making a saved camera the current view (cards, F1 to F12, the control channel), the Home
// command, and a saved camera turned into the settings of a render that is not shown.
// UI thread only.

#include <cstddef>

#include "app/records/camera_records.h"
#include "app/records/render_job.h"

namespace cameras {

// The saved camera at `index` becomes current as one undo step "Camera <name>": the old
// look left, the camera's scene states, pose, field of view, lens and depth of field
// applied, its look entered, its card active; logs "CAMERA ACTIVATE". Nothing happens for
// an index out of range or without a live camera.
void activateCamera(std::size_t index);

// The first "[Home]" card, else the whole scene framed, else (no scene) the pose the scene
// opened with as the undo step "Home camera".
void goHomeCamera();

// The job's camera, settings (the shared look, the camera's own scene states, field of
// view, lens, depth of field, own look and physical exposure) and output size from a saved
// camera. Settings the job already has are the base; else the live settings are.
void resolveSceneSnapshot(const CameraBookmark& camera, RenderJobSpec& job);

}  // namespace cameras
