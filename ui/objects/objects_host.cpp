/*
 * Keeps the tab's two shared records, the host's callables and the tab state, as function-local
 * statics built on first use, so every caller works on the same pair. The wrappers test a callable
 * before calling it.
 */
#include "ui/objects/objects_host.h"

#include "ui/objects/objects_tab_state.h"

ObjectsTabHost& objectsTabHost() {
    static ObjectsTabHost host;
    return host;
}

ObjectsTabState& objectsTab() {
    static ObjectsTabState state;
    return state;
}

namespace objects_tab {

void setStatus(const std::string& text) {
    if (objectsTabHost().setStatus) objectsTabHost().setStatus(text);
}

int activeTool() { return objectsTabHost().activeTool ? objectsTabHost().activeTool() : 0; }

void rebuildRows() {
    if (objectsTabHost().rebuildRows) objectsTabHost().rebuildRows();
}

void invalidateTree() {
    if (objectsTabHost().invalidateTree) objectsTabHost().invalidateTree();
}

void refreshStatus() {
    if (objectsTabHost().refreshStatus) objectsTabHost().refreshStatus();
}

void repaint() {
    invalidateTree();
    refreshStatus();
}

void updateScroll() {
    if (objectsTabHost().updateScroll) objectsTabHost().updateScroll();
}

// Without a tree the answer is 1, so a page of rows is not empty.
int visibleRowCount() { return objectsTabHost().visibleRowCount ? objectsTabHost().visibleRowCount() : 1; }

void clearSearch() {
    ObjectsTabState& s = objectsTab();
    // An already empty filter returns here, so the search edit is not touched needlessly.
    if (s.objectFilterText.empty()) return;
    s.objectFilterText.clear();
    if (objectsTabHost().setSearchText) objectsTabHost().setSearchText(std::string());
}

}  // namespace objects_tab
