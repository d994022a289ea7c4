#pragma once
// Message-only windows: created with HWND_MESSAGE as their parent, they take posts, sends and
// timers like any window but have no screen window and are never shown.

#include "platform/wl/wl_types.h"

namespace wl {

inline constexpr WindowHandle HWND_MESSAGE = static_cast<WindowHandle>(-3);

}  // namespace wl
