/*
 * Converts the remembered window placement between text and a rectangle that fits a present
 * monitor. Parsing checks the numbers alone, and fitting then checks size and monitor; either can
 * return none, and centredShellRect needs no stored values.
 */
#include "studio/shell/window_placement.h"

#include "ui/ui_scale.h"

#include <algorithm>
#include <charconv>
#include <climits>

namespace studio {

std::optional<StoredPlacement> parseWindowPlacement(std::string_view text) {
    long values[5];
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (int i = 0; i < 5; ++i) {
        while (p < end && (*p == ' ' || *p == '\t')) ++p;
        // std::from_chars accepts a minus sign but not a plus, so a plus is stepped over first.
        if (p < end && *p == '+') ++p;
        long long v = 0;
        auto [next, ec] = std::from_chars(p, end, v);
        // An overflowing number is as bad as a missing one, and so is one past a long's
        // 32-bit range the rectangle arithmetic below works in.
        if (next == p || ec != std::errc() || v < INT_MIN / 2 || v > INT_MAX / 2) return std::nullopt;
        values[i] = static_cast<long>(v);
        p = next;
        if (i < 4) {
            while (p < end && (*p == ' ' || *p == '\t')) ++p;
            if (p >= end || *p != ',') return std::nullopt;
            ++p;
        }
    }
    // Text after the fifth number is not looked at.
    return StoredPlacement{values[0], values[1], values[2], values[3], values[4]};
}

// Only a maximised window is stored as 1; any other show state, minimised included, becomes 0.
std::string formatWindowPlacement(const wl::WindowPlacement& placement) {
    const wl::Rect& r = placement.normal;
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom) + "," + (placement.showCmd == wl::SW_SHOWMAXIMIZED ? "1" : "0");
}

std::optional<wl::WindowPlacement> fitStoredPlacement(const StoredPlacement& stored) {
    // Parsed fields stay within half the int range, so the difference fits 32 bits: at most
    // 1073741823 + 1073741824 = 2147483647.
    long width = stored.right - stored.left, height = stored.bottom - stored.top;
    // Also refuses a reversed rectangle, whose width or height is negative.
    if (width < 320 || height < 240) return std::nullopt;
    wl::Rect r{static_cast<int>(stored.left), static_cast<int>(stored.top), static_cast<int>(stored.right),
               static_cast<int>(stored.bottom)};
    std::optional<wl::MonitorInfo> monitor = wl::monitorFromRect(r);
    if (!monitor) return std::nullopt;
    const wl::Rect& work = monitor->work;
    int w = std::min<int>(static_cast<int>(width), work.width());
    int h = std::min<int>(static_cast<int>(height), work.height());
    // The size was cut to the work area first, so moving left from the right edge cannot pass the
    // left one. With a work area of 0 to 1920, left 1500 and width 800 would end at 2300, so left
    // becomes 1120.
    int left = r.left + w > work.right ? work.right - w : std::max(r.left, work.left);
    int top = r.top + h > work.bottom ? work.bottom - h : std::max(r.top, work.top);
    wl::WindowPlacement out;
    out.showCmd = stored.maximised != 0 ? wl::SW_SHOWMAXIMIZED : wl::SW_SHOWNORMAL;
    out.normal = {left, top, left + w, top + h};
    return out;
}

wl::Rect centredShellRect(const wl::Rect& workArea, float scale) {
    int w = std::min(scaled(1600, scale), workArea.width());
    int h = std::min(scaled(900, scale), workArea.height());
    int x = workArea.left + (workArea.width() - w) / 2;
    int y = workArea.top + (workArea.height() - h) / 2;
    return {x, y, x + w, y + h};
}

}  // namespace studio
