#pragma once
// The shell's side of the camera resolution commands: runs them on the active camera card
// and shows what they answer on the status line.

#include "platform/wl/window.h"

#include <cstdint>

namespace studio {

// 0 = not mine, 1 = done (refresh the labels).
int handleCameraResolutionCommand(wl::WindowHandle shell, int id, int code, std::intptr_t lParam);

}  // namespace studio
