#pragma once
// The Environment tab's link to the shell: the record of callables it reaches the studio
// through, filled when the shell is built.

#include <cstdint>

#include "platform/wl/window.h"

namespace studio {

// Fills the tab's host record from the shell's live state and paints the background swatch.
void hookUpEnvironmentTab();
// The tab's link of the shell's command chain.
int environmentCommandLink(wl::WindowHandle shell, int id, int high, std::intptr_t lParam);

}  // namespace studio
