#pragma once
// The camera lister's window in the shell: made over the bound cameras' lister when a
// scene is bound, dropped before the lister goes, and placed by the shell's layout on the
// Camera tab. UI thread only.

#include "studio/shell/shell_state.h"
#include "ui/cameras/camera_lister_window.h"

namespace studio {

// Makes the window over the current lister under the main window (none without a lister).
void attachCameraListerWindow(StudioShellState& s);
void detachCameraListerWindow();
cameras::CameraListerWindow* cameraListerWindow();

// Places the lister in the side-panel frame (top and height in logical pixels) and shows it
// on the Camera tab outside the high-quality page and the empty studio; hides it otherwise.
void placeCameraLister(int frameTop, int frameHeight);

}  // namespace studio
