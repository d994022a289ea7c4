#pragma once
// The Render settings tab's link to the shell: the record of callables it reaches the studio
// through, filled when the shell is built, and the bar's "Stop sampling after" row that its
// Viewport sampling section carries.

#include <cstdint>

#include "platform/wl/window.h"

namespace studio {

// Fills the tab's host record from the shell's live state and appends the tab's link.
void hookUpRenderSettingsTab();
// The tab's link of the shell's command chain: the panel, then the section plane, the
// texture size, frame generation and light cache handlers.
int renderSettingsCommandLink(wl::WindowHandle shell, int id, int high, std::intptr_t lParam);
// The numeric row bound to the viewport's sample limit (0 until the shell builds it and once
// its window has gone with the shell).
wl::WindowHandle sampleLimitRow();

}  // namespace studio
