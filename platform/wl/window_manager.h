#pragma once
// What top-level windows ask of the window manager: a minimum size (WM_GETMINMAXINFO,
// handed on as WM_NORMAL_HINTS), keep-on-top (_NET_WM_STATE_ABOVE), the maximised state
// and the normal rectangle (window placement), monitors with their work areas, and
// files dropped on a window (XDND on X11, delivered as WM_DROPFILES).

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
