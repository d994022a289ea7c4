// Deferred positioning: one layout pass's moves and show changes of one parent's children,
// applied together.

#include "platform/wl/window.h"
#include "platform/wl/wl_internal.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace wl {

// One batch of queued placements. beginDeferWindowPos allocates it on the heap; endDeferWindowPos
// frees it, or deferWindowPos does as soon as it refuses a window.
struct DeferredPositions {
    struct Entry {
        WindowHandle window = 0;
        int x = 0, y = 0, width = 0, height = 0;
        std::uint32_t flags = 0;
    };
    // Stays 0 until the first entry sets it; every later entry has to match it.
    WindowHandle parent = 0;
    std::vector<Entry> entries;
};

DeferHandle beginDeferWindowPos(int count) {
    if (count < 0) return nullptr;
    auto* positions = new DeferredPositions;
    positions->entries.reserve(static_cast<std::size_t>(count));
    return positions;
}

DeferHandle deferWindowPos(DeferHandle positions, WindowHandle window, int x, int y, int width, int height,
                           std::uint32_t flags) {
    if (!positions) return nullptr;
    auto w = detail::find(window);
    // The first window accepted fixes the parent. A refusal deletes the set, so the handle passed
    // in is dead and the caller must carry on with the returned value; a null one passes
    // harmlessly through further calls.
    if (!w || detail::isTopLevel(*w) || (!positions->entries.empty() && w->parent != positions->parent)) {
        delete positions;
        return nullptr;
    }
    positions->parent = w->parent;
    positions->entries.push_back({window, x, y, width, height, flags});
    return positions;
}

bool endDeferWindowPos(DeferHandle positions) {
    if (!positions) return false;
    std::unique_ptr<DeferredPositions> owned(positions);
    struct Change {
        WindowHandle window = 0;
        std::uint32_t flags = 0;
        bool moved = false, sized = false;
    };
    std::vector<Change> changes;
    std::vector<Rect> vacated;
    // Every window to its new place first.
    for (const DeferredPositions::Entry& e : owned->entries) {
        auto w = detail::find(e.window);
        // A window destroyed or given another parent since it was queued is skipped, and the
        // others still move.
        if (!w || w->parent != owned->parent) continue;
        Rect old = w->rect, next = old;
        // Position comes before size because the new right and bottom are measured from the new
        // left and top. A rect of 10,10,110,60 moved to 30,40 becomes 30,40,130,90; a width of 50
        // then puts right at 80.
        if (!(e.flags & SWP_NOMOVE)) next = offsetRect(Rect{0, 0, next.width(), next.height()}, e.x, e.y);
        if (!(e.flags & SWP_NOSIZE))
            next.right = next.left + std::max(0, e.width), next.bottom = next.top + std::max(0, e.height);
        Change c{e.window, e.flags, next.left != old.left || next.top != old.top,
                 next.width() != old.width() || next.height() != old.height()};
        if ((c.moved || c.sized) && w->visible && !(e.flags & SWP_NOREDRAW)) vacated.push_back(old);
        w->rect = next;
        // The client rectangle has to be current before the second loop, which packs it into
        // WM_MOVE and WM_SIZE.
        if (c.sized) detail::recalcClient(w);
        changes.push_back(c);
    }
    // Then each hears of its change, with all of them in place.
    for (const Change& c : changes) {
        // Any message sent here may destroy windows of the set, hence the fresh lookup before each
        // step.
        if (!detail::find(c.window)) continue;
        auto w = detail::find(c.window);
        if (c.moved)
            detail::callWindow(c.window, WM_MOVE, 0, makeLong(w->clientRect.left + w->rect.left, w->clientRect.top + w->rect.top));
        if (c.sized && detail::find(c.window))
            detail::callWindow(c.window, WM_SIZE, 0, makeLong(w->clientRect.width(), w->clientRect.height()));
        if ((c.flags & SWP_SHOWWINDOW) && detail::find(c.window))
            showWindow(c.window, (c.flags & SWP_NOACTIVATE) ? SW_SHOWNOACTIVATE : SW_SHOW);
        if ((c.flags & SWP_HIDEWINDOW) && detail::find(c.window)) showWindow(c.window, SW_HIDE);
    }
    // The parent repaints what the windows left and where they now stand.
    auto parent = detail::find(owned->parent);
    // Visibility is read after the show and hide steps, so a window just hidden adds no new area,
    // though its old one is already in the list. SWP_NOREDRAW spares the parent, but a resized
    // window is still invalidated itself.
    for (const Change& c : changes) {
        auto w = detail::find(c.window);
        if (!w || !(c.moved || c.sized) || !w->visible) continue;
        const bool redraw = !(c.flags & SWP_NOREDRAW);
        if (redraw || c.sized) invalidateRect(c.window, nullptr, true);
        w->ncDirty = true;
        if (redraw) vacated.push_back(w->rect);
    }
    if (parent)
        for (const Rect& r : vacated) detail::invalidateTree(parent, r, true);
    return true;
}

}  // namespace wl
