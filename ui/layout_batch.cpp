#include "ui/layout_batch.h"

#include "ui/window_call_probe.h"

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

namespace {

std::uint32_t flagsOf(const LayoutBatchEntry& e) {
    std::uint32_t flags = wl::SWP_NOACTIVATE | wl::SWP_NOZORDER;
    if (!e.positionSet) flags |= wl::SWP_NOSIZE | wl::SWP_NOMOVE;
    if (e.show == 1) flags |= wl::SWP_SHOWWINDOW;
    if (e.show == 0) flags |= wl::SWP_HIDEWINDOW;
    if (!e.redraw) flags |= wl::SWP_NOREDRAW;
    return flags;
}

// One parent's entries in one deferred positioning. Should a window be refused, the set
// is gone with what it held, so every entry of the group is applied directly instead.
int applyGroup(const std::vector<LayoutBatchEntry>& group) {
    wl::DeferHandle positions = wl::beginDeferWindowPos(static_cast<int>(group.size()));
    for (const LayoutBatchEntry& e : group) {
        if (!positions) break;
        positions = wl::deferWindowPos(positions, e.window, e.x, e.y, e.width, e.height, flagsOf(e));
    }
    if (positions) {
        wl::endDeferWindowPos(positions);
        return static_cast<int>(group.size());
    }
    int applied = 0;
    for (const LayoutBatchEntry& e : group)
        if (wl::isWindow(e.window) && wl::setWindowPos(e.window, e.x, e.y, e.width, e.height, flagsOf(e))) ++applied;
    return applied;
}

}  // namespace

void LayoutBatch::commit() {
    if (depth_ > 0) --depth_;
    if (depth_ > 0) return;
    std::vector<LayoutBatchEntry> pending = std::move(entries_);
    entries_.clear();
    if (pending.empty()) return;
    // The probe names the top-level window the batch laid out (the studio's main window).
    const wl::WindowHandle main = wl::getAncestor(pending.front().window, wl::GA_ROOT);
    const auto start = windowCallStart();
    // Grouped by parent in the order the parents first appear; a window gone by now is skipped.
    while (!pending.empty()) {
        wl::WindowHandle parent = wl::getParent(pending.front().window);
        std::vector<LayoutBatchEntry> group, rest;
        for (const LayoutBatchEntry& e : pending) {
            if (wl::getParent(e.window) != parent) rest.push_back(e);
            else if (wl::isWindow(e.window)) group.push_back(e);
        }
        if (!group.empty()) applied_ += applyGroup(group);
        pending = std::move(rest);
    }
    probeSlowWindowCall("batch", main, start);
}
