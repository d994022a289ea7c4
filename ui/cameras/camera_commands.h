#pragma once
// The saved-camera commands of the cameras tab: add a camera from the view (400), delete
// the active camera (401), update it from the view (402);
// and the card commands that end in them. UI thread only.

#include <cstddef>
#include <cstdint>

#include "platform/wl/wl_types.h"

namespace cameras {

// 0: not this handler's command; 1: handled (the shell refreshes the panels and focuses
// the viewport).
int cameraOptionsCommand(int id, std::intptr_t parameter);

// A card command of the camera lister (the shell wraps it in an undo step): 0 nothing, 1
// activate, 2 add (400), 3 update from the view, 4 delete the active camera (401), 5 attach
// the active scene state, 6 clear the four states, 7 the camera's scene-state menu, 8 its
// output size, 9 send to the host, 10 add to the animation (703); for a group: 11 its
// scene-state menu, 12 and 13 render it, 14 its quick state menu. Returns 0.
int runCameraCardCommand(wl::WindowHandle owner, int code, std::int64_t index);
void runCameraGroupCommand(wl::WindowHandle owner, int code, std::size_t group);

// Card command 3: the camera takes the current view, field of view, lens and (when kept
// with cameras) depth of field; its thumbnail is made again.
void updateCameraFromView(std::size_t index);

// Whether a camera keeps the depth of field: false only when HALCYTE_CAMERA_SAVE_DOF begins
// with "0" (a value of eight characters or more counts as unset). Read once.
bool saveDepthOfFieldWithCamera();
bool saveDepthOfFieldFromValue(const char* value);

}  // namespace cameras
