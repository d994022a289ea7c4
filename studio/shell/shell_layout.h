#pragma once
// Where every region of the studio main window goes for a client size: the chrome strip,
// the 16:9 viewport, the status bar, the side panels with their tabs and the viewport
// bar. Positions are DIPs, turned into pixels by the UI scale when a control moves.

#include "platform/wl/window.h"

#include <optional>

namespace studio {

// The frame every panel layout receives, in DIPs.
struct LayoutFrame {
    int width = 0, height = 0, leftWidth = 331, rightWidth = 331, top = 105;
};

// The viewport bar's exposure row (DIPs) at the UI scale, wide enough for its values in the
// shell's UI font.
wl::Rect exposureRowRect(float scale, wl::Font font);

// The viewport's rectangle (DIPs) for a client of W × H DIPs.
wl::Rect viewportRegion(int widthDips, int heightDips, bool hqPage, int animationBarHeight);

// The viewport's size in pixels that layoutStudio gives a client of that many pixels at
// the UI scale `scale` (the ordinary page).
void viewportPixelSize(int clientWidth, int clientHeight, float scale, int& width, int& height);
void layoutStudio(int clientWidth, int clientHeight);
// A DPI change (WM_DPICHANGED with its suggested rectangle, or the shell's own relayout
// message without one).
void relayoutForDpi(unsigned dpi, const std::optional<wl::Rect>& suggested);

// The help text of a left tab.
const char* leftTabHelpText(int tab);

}  // namespace studio
