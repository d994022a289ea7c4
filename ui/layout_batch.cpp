#include "ui/layout_batch.h"

#include <utility>

LayoutBatch& LayoutBatch::current() {
    static LayoutBatch batch;
    return batch;
}

LayoutBatchEntry* LayoutBatch::findEntry(wl::WindowHandle window) {
    for (LayoutBatchEntry& e : entries_)
        if (e.window == window) return &e;
    return nullptr;
}

LayoutBatchEntry& LayoutBatch::entryFor(wl::WindowHandle window) {
    if (LayoutBatchEntry* e = findEntry(window)) return *e;
    entries_.push_back(LayoutBatchEntry{window});
    return entries_.back();
}

bool LayoutBatch::queueChange(wl::WindowHandle window, bool move, int x, int y, int width, int height, int show) {
    if (depth_ <= 0 || !window) return false;
    LayoutBatchEntry& e = entryFor(window);
    if (move) {
        e.positionSet = true;
        e.x = x, e.y = y, e.width = width, e.height = height;
    }
    if (show >= 0) e.show = show;
    return true;
}

void LayoutBatch::commit() {
    if (depth_ > 0) --depth_;
    if (depth_ > 0) return;
    std::vector<LayoutBatchEntry> pending = std::move(entries_);
    entries_.clear();
    // Grouped by parent in the order the parents first appear; the window layer applies
    // each change at once, which is what one deferred positioning per parent amounts to.
    while (!pending.empty()) {
        wl::WindowHandle parent = wl::getParent(pending.front().window);
        std::vector<LayoutBatchEntry> rest;
        for (const LayoutBatchEntry& e : pending) {
            if (wl::getParent(e.window) != parent) {
                rest.push_back(e);
                continue;
            }
            if (!wl::isWindow(e.window)) continue;
            std::uint32_t flags = wl::SWP_NOACTIVATE | wl::SWP_NOZORDER;
            if (!e.positionSet) flags |= wl::SWP_NOSIZE | wl::SWP_NOMOVE;
            if (e.show == 1) flags |= wl::SWP_SHOWWINDOW;
            if (e.show == 0) flags |= wl::SWP_HIDEWINDOW;
            if (!e.redraw) flags |= wl::SWP_NOREDRAW;
            wl::setWindowPos(e.window, e.x, e.y, e.width, e.height, flags);
            ++applied_;
        }
        pending = std::move(rest);
    }
}
