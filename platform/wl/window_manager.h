#pragma once
// What top-level windows ask of the window manager: a minimum size (WM_GETMINMAXINFO,
// handed on as WM_NORMAL_HINTS), keep-on-top (_NET_WM_STATE_ABOVE), the maximised state
// and the normal rectangle (window placement), monitors with their work areas, and
// files dropped on a window (XDND on X11, delivered as WM_DROPFILES), the window's shape
// (X Shape extension), its opacity (_NET_WM_WINDOW_OPACITY) and the request for the
// user's attention (_NET_WM_STATE_DEMANDS_ATTENTION).

#include "platform/wl/wl_types.h"

#include <optional>
#include <string>
#include <vector>

namespace wl {

inline constexpr std::uint32_t WM_GETMINMAXINFO = 0x0024, WM_DROPFILES = 0x0233;

// WM_GETMINMAXINFO's lParam: the window fills in what it needs.
struct MinMaxInfo {
    Point maxSize, maxPosition, minTrackSize, maxTrackSize;
};
// Asks the window for its limits and hands the minimum to the window manager (the owner
// of a top-level window calls it once the window is shown and when its DPI changes).
void updateSizeLimits(WindowHandle topLevel);
Size minimumTrackSize(WindowHandle topLevel);

// Monitors: the screen, with its work area (one per screen here).
struct MonitorInfo {
    Rect monitor, work;
};
std::vector<MonitorInfo> monitors();
// The monitor the rectangle touches most; none when it touches no monitor.
std::optional<MonitorInfo> monitorFromRect(const Rect& rect);
MonitorInfo primaryMonitor();
// The monitor of the window (nearest), for WM_GETMINMAXINFO and centring.
MonitorInfo monitorFromWindow(WindowHandle window);

// Keep-on-top.
bool setTopmost(WindowHandle topLevel, bool on);
bool isTopmost(WindowHandle topLevel);

// Placement: the show state and the normal (restored) rectangle in screen pixels.
struct WindowPlacement {
    int showCmd = SW_SHOWNORMAL;  // SW_SHOWNORMAL, SW_SHOWMAXIMIZED or SW_SHOWMINIMIZED
    Rect normal{};
};
bool getWindowPlacement(WindowHandle topLevel, WindowPlacement& out);
// Moves the window to its normal rectangle, or maximises it into its monitor's work area
// keeping that rectangle for later; shows it.
bool setWindowPlacement(WindowHandle topLevel, const WindowPlacement& placement);
bool isZoomed(WindowHandle topLevel);
// Shown minimised (the caller asked for it, or the window manager iconified it).
bool isIconic(WindowHandle topLevel);

// The window that has the keyboard on the desktop (X11: the input focus), 0 when it is
// none of the calling thread's windows.
WindowHandle getForegroundWindow();

// Shape: the part of a top-level window that shows and takes the pointer, as rectangles
// in window coordinates (one band per run of equal rows); empty means the whole window.
bool setWindowRegion(WindowHandle topLevel, std::vector<Rect> region);
std::vector<Rect> windowRegion(WindowHandle topLevel);
// A rectangle with elliptic corners of cornerWidth × cornerHeight, in the system's way: the
// right and bottom edges lie outside (so (0, 0, W + 1, H + 1) covers a W × H window).
std::vector<Rect> roundRectRegion(int left, int top, int right, int bottom, int cornerWidth, int cornerHeight);
bool regionContains(const std::vector<Rect>& region, Point p);

// Opacity of a top-level window, 0 (clear) … 255 (opaque, the default).
bool setLayeredWindowAlpha(WindowHandle topLevel, std::uint8_t alpha);
std::uint8_t layeredWindowAlpha(WindowHandle topLevel);

// Asks the desktop to draw the user's eye to the window until it comes to the foreground
// (taskbar flashing); the request ends when the window is activated.
bool flashWindowUntilForeground(WindowHandle topLevel);
bool isDemandingAttention(WindowHandle topLevel);

// File drops. A window that accepts them gets WM_DROPFILES with a drop handle in wParam.
using DropHandle = std::uintptr_t;
void dragAcceptFiles(WindowHandle topLevel, bool accept);
bool acceptsDroppedFiles(WindowHandle topLevel);
std::vector<std::string> dragQueryFiles(DropHandle drop);
void dragFinish(DropHandle drop);
// Posts WM_DROPFILES with these paths to a window that accepts drops; false otherwise
// (backends call it; headless tests too).
bool deliverDroppedFiles(WindowHandle topLevel, std::vector<std::string> paths);
// Paths of a text/uri-list ("file://" URIs, percent-decoded; others skipped).
std::vector<std::string> pathsFromUriList(const std::string& uriList);

}  // namespace wl
