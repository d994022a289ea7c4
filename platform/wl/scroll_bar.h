#pragma once
// The vertical scroll bar that any window with WS_VSCROLL carries in its frame: a range,
// a page and a position set through setScrollInfo, a disabled look when there is nothing
// to scroll (SIF_DISABLENOSCROLL), and WM_VSCROLL requests to the window for clicks on the
// track, thumb drags and wheel notches the window leaves to the default procedure.

#include "platform/wl/wl_types.h"

#include <cstdint>

namespace wl {

struct ScrollInfo {
    std::uint32_t cbSize = 28;
    std::uint32_t fMask = 0;
    int nMin = 0, nMax = 0;
    unsigned nPage = 0;
    int nPos = 0, nTrackPos = 0;
};

// The bar's width in pixels.
inline constexpr int kVerticalScrollBarWidth = 17;

// Sets the parts named by fMask and returns the position, clamped to the range less the page.
int setScrollInfo(WindowHandle window, int bar, const ScrollInfo& info, bool redraw);
// Reads the parts named by fMask; false for a window without the bar.
bool getScrollInfo(WindowHandle window, int bar, ScrollInfo& info);

}  // namespace wl
