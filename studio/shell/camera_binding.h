#pragma once
// The saved cameras of the taken project lent to the cameras panel, with the calls it makes
// into the shell, and the cameras tab in the shell's command chain. UI thread only.

#include "studio/shell/shell_state.h"

namespace studio {

// Binds the shell's cameras, groups, live lighting, sun and home pose (or unbinds them when
// the project has no scene) and joins the camera commands to the chain.
void bindStudioCameras(StudioShellState& s, CameraState& camera, bool sceneOpen);

}  // namespace studio
