#pragma once
// One layout pass's window moves and show changes, collected and applied together: one
// deferred positioning per parent, so a pass costs one repaint. Batches nest; only the
// outermost commit applies.

#include "platform/wl/window.h"

#include <vector>

struct LayoutBatchEntry {
    wl::WindowHandle window = 0;
    bool positionSet = false;
    int x = 0, y = 0, width = 0, height = 0;
    int show = -1;  // -1 unchanged, 0 hide, 1 show
    bool redraw = true;
};

class LayoutBatch {
public:
    static LayoutBatch& current();
    void open() { ++depth_; }
    // Ends one level; the outermost applies the entries.
    void commit();
    bool isOpen() const { return depth_ > 0; }
    int depth() const { return depth_; }
    // Records a move (when `move`) and a show state (0 or 1) while a batch is open;
    // false when none is open or no window is given (the caller then acts itself).
    bool queueChange(wl::WindowHandle window, bool move, int x, int y, int width, int height, int show);
    LayoutBatchEntry& entryFor(wl::WindowHandle window);
    LayoutBatchEntry* findEntry(wl::WindowHandle window);
    // Windows the last commits applied (tests and the benchmark read it).
    int appliedCount() const { return applied_; }

private:
    int depth_ = 0;
    int applied_ = 0;
    std::vector<LayoutBatchEntry> entries_;
};

// Opens a batch level for a scope; the level is committed on every way out.
class LayoutBatchScope {
public:
    LayoutBatchScope() { LayoutBatch::current().open(); }
    ~LayoutBatchScope() { LayoutBatch::current().commit(); }
    LayoutBatchScope(const LayoutBatchScope&) = delete;
    LayoutBatchScope& operator=(const LayoutBatchScope&) = delete;
};
