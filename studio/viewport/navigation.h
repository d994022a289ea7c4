#pragma once
// Hooks the viewport navigation up to the studio: the record of callables it reads, and its
// subclass on the viewport window.

#include "platform/wl/wl_types.h"

class StudioShell;

void hookUpViewportNavigation(StudioShell& shell, wl::WindowHandle viewport);
