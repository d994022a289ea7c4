#pragma once
// The render workspace's link to the shell: the queue panel's host record filled from the
// shell's live state, the panel built on the main window, its link in the command chain
// (which also turns the workspace on and off, command 118).

#include <cstdint>

#include "platform/wl/window.h"

namespace studio {

// Fills the panel's host, builds the panel and appends its link.
void hookUpRenderQueuePanel();
// The link of the shell's command chain.
int renderQueueCommandLink(wl::WindowHandle shell, int id, int high, std::intptr_t lParam);

}  // namespace studio
