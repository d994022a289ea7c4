#pragma once
// The commands of the current-camera options panel: camera type and panorama menu, exposure
// mode menu, host exposure switch, lens mode, depth of field, tilt, clipping, motion blur and
// navigation toggles, the lens reset and the client views import. UI thread only.

#include <cstdint>

namespace cameras {

// 0: not this handler's command; 1: handled (the shell refreshes the panels and focuses the
// viewport); 2: handled, nothing more.
int cameraOptionCommand(int id, std::intptr_t parameter);

}  // namespace cameras
