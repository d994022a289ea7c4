#pragma once
// The post-processing panel's link to the shell: the record of callables it reaches the
// studio through, filled when the shell is built.

#include <cstdint>

#include "platform/wl/window.h"

namespace studio {

// Fills the panel's host record from the shell's live state.
void hookUpPostPanel();
// The panel's link of the shell's command chain.
int postCommandLink(wl::WindowHandle shell, int id, int high, std::intptr_t lParam);

}  // namespace studio
