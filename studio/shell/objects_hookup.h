#pragma once
// The Objects tab's link to the shell: the studio half of the tab's host record, its place
// in the side panel, its owner-drawn items and its link of the command chain.

#include <cstdint>

#include "platform/wl/window.h"

namespace studio {

void hookUpObjectsTab();
int objectsCommandLink(wl::WindowHandle shell, int id, int code, std::intptr_t lParam);

}  // namespace studio
