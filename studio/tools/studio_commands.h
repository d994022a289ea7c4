#pragma once
// The studio's own commands of the menu bar and tool strip that belong to no panel (files,
// pause, exit, help, About, the render frame and panorama toggles, logs and problem
// report, undo and redo), and the order in which the studio's tool handlers see a command.

#include "platform/wl/window.h"

#include <cstdint>

namespace studio {

// 0 = not mine, 1 = done (refresh the labels), 2 = done, nothing more.
int handleStudioCommand(wl::WindowHandle shell, int id, int code, std::intptr_t lParam);
// The studio command handler, then the Live Link menu, the viewport bar, the selection
// outline and the camera resolution handlers, in the chain's order.
int offerToStudioTools(wl::WindowHandle shell, int id, int code, std::intptr_t lParam);
// Undo (930, 503) and redo (931, 504): true when `id` is one of them, which ran. They run
// outside any undo bracket, since the history applies nothing while one is open.
bool runUndoCommand(int id);
// What the shell does for every popup of its menus before it opens.
void prepareStudioMenuPopup(wl::MenuHandle menu);

}  // namespace studio
