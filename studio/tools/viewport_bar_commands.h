#pragma once
// The viewport bar's commands and the View menu entries of the studio's tools: view modes,
// composition guides, colour correction, navigation style, Preferences.

#include "platform/wl/window.h"

#include <cstdint>

namespace studio {

// 1 when handled (the shell refreshes its labels), 0 otherwise.
int handleViewportBarCommand(wl::WindowHandle shell, int id, int code, std::intptr_t lParam);
// The popups of the bar's buttons, opened under the button (or at the cursor).
void showViewModePopup();
void showGuidesPopup();
void showNavigationPopup();

}  // namespace studio
