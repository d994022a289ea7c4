#pragma once
// The viewport's view mode: which render element (0 = Beauty, 1..13) the viewport shows,
// with its button text, its menu checks and the status message of a change.

#include "platform/wl/menu.h"

#include <string>

namespace studio {

inline constexpr int kViewModeCount = 14, kViewModeCommand0 = 1620;

int currentViewMode();
// Nothing unless mode is 0..13 and differs from the current one; refused during a
// high-quality or queue render.
void setViewMode(int mode);
// The renderer refused the element: back to Beauty with its message.
void resetViewModeToBeauty(const std::string& reason);
void buildViewModeMenu(wl::MenuHandle menu);
void checkViewModeMenu();
// The mode's label followed by " ▾".
std::string viewModeButtonText(int mode);

}  // namespace studio
