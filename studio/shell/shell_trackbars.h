#pragma once
// The shell's trackbars: the dark look they get when the shell is built, the flat colours
// the shell paints them in (NM_CUSTOMDRAW), and the undo gesture a drag makes.

#include "platform/wl/controls.h"
#include "platform/wl/window.h"

#include <optional>

namespace studio {

// Gives every trackbar under the main window the no-erase subclass and focus cues.
void darkenShellTrackbars(wl::WindowHandle main);
// The shell's answer to NM_CUSTOMDRAW, or none for the default handling.
std::optional<std::intptr_t> customDrawShellControl(wl::NmCustomDraw& draw);
// WM_HSCROLL from a trackbar: one undo gesture per drag.
void onShellTrackbarScroll(std::uintptr_t wParam, wl::WindowHandle trackbar);

}  // namespace studio
