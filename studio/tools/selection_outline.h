#pragma once
// How strongly the renderer outlines the selection in each frame: the user's switch
// (View > Show selection outline, J), shown only where a selection matters, fading in over
// 0.3 s and out over 0.1 s during a material edit, and a flash after a material pick.

#include "platform/wl/menu.h"
#include "platform/wl/window.h"

#include <cstdint>

namespace studio {

inline constexpr int kSelectionOutlineCommand = 3200;

bool selectionOutlineOn();
void toggleSelectionOutline();
// The Materials or Objects tab, an active viewport tool, or the Objects pick mode.
bool selectionOutlineContext();
// The strength for the next frame (0..1); advances the fade, so call it once per frame.
float selectionOutlineAlpha();
void armSelectionFlash();
void clearSelectionFlash();
void appendSelectionOutlineMenuItem(wl::MenuHandle menu);
// 3200 (toggle) and the diagnostic 3201-3204.
int handleSelectionOutlineCommand(wl::WindowHandle shell, int id, int code, std::intptr_t lParam);
// Forgets the switch and the fade (tests start over).
void resetSelectionOutline();

}  // namespace studio
