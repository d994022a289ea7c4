#pragma once
// The shell's side of the lighting presets: fills the record of callables the presets
// reach the studio through, and offers them their commands (the Tools menu's moods, the
// grid, saving and the user presets menu).

#include "platform/wl/window.h"

#include <cstdint>

namespace studio {

// The live settings, sun location, status line, auto exposure and desktop opener (the
// shell refreshes the labels after every handled command itself).
void attachLightingPresets();
// 0 = not mine, 1 = done (refresh the labels), 2 = done, nothing more.
int handleLightingPresetShellCommand(wl::WindowHandle shell, int id, int code, std::intptr_t lParam);
// The label refresh's step: the grid's shown mood and its log line.
void refreshLightingPresetLabels();

}  // namespace studio
