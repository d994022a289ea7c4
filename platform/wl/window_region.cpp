// The shape of a top-level window: rectangles in window coordinates that show and take
// the pointer, and the rounded rectangle that cards and pop-ups use.

#include "platform/wl/window_manager.h"
#include "platform/wl/wl_internal.h"

#include <algorithm>
#include <cmath>

namespace wl {

std::vector<Rect> roundRectRegion(int left, int top, int right, int bottom, int cornerWidth, int cornerHeight) {
    std::vector<Rect> out;
    // The system's round rectangle leaves the right and bottom edges out.
    const int r = right - 1, b = bottom - 1;
    if (r <= left || b <= top) return out;
    const double rx = std::min(std::max(cornerWidth, 0), r - left) / 2.0;
    const double ry = std::min(std::max(cornerHeight, 0), b - top) / 2.0;
    for (int y = top; y < b; ++y) {
        const double centre = y + 0.5;
        double dy = 0;
        if (centre < top + ry) dy = top + ry - centre;
        else if (centre > b - ry) dy = centre - (b - ry);
        int inset = 0;
        if (dy > 0 && ry > 0) inset = static_cast<int>(std::lround(rx - rx * std::sqrt(std::max(0.0, 1 - (dy / ry) * (dy / ry)))));
        Rect row{left + inset, y, r - inset, y + 1};
        // Rows of one width join into one band.
        if (!out.empty() && out.back().left == row.left && out.back().right == row.right && out.back().bottom == y)
            out.back().bottom = y + 1;
        else
            out.push_back(row);
    }
    return out;
}

bool regionContains(const std::vector<Rect>& region, Point p) {
    return std::any_of(region.begin(), region.end(), [&](const Rect& r) { return r.contains(p); });
}

bool setWindowRegion(WindowHandle topLevel, std::vector<Rect> region) {
    auto w = detail::find(topLevel);
    if (!w || !detail::isTopLevel(*w)) return false;
    if (w->region == region) return true;
    w->region = std::move(region);
    detail::backend().regionChanged(*w);
    return true;
}

std::vector<Rect> windowRegion(WindowHandle topLevel) {
    auto w = detail::find(topLevel);
    return w ? w->region : std::vector<Rect>{};
}

}  // namespace wl
