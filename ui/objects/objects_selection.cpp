/*
 * Changes the tab's selection from rows, items or item lists and carries it to the tree and the
 * viewport outline. The selection is spread over selectedItem, selectedGroup, pickedInstance and
 * extraSelection, so each setter has to keep them consistent before the outline or label is read
 * back through the query functions. Row numbers hold only for the current treeRows, so code that
 * opens groups rebuilds the rows before it looks one up.
 */
#include "ui/objects/objects_selection.h"

#include <algorithm>

#include "app/process/log_stream.h"
#include "ui/objects/objects_host.h"
#include "ui/objects/objects_queries.h"
#include "ui/objects/objects_tab_state.h"

namespace {

bool validItem(const ObjectsTabState& s, std::int64_t item) {
    return s.model && item >= 0 && static_cast<std::size_t>(item) < s.model->items.size();
}

bool validGroup(const ObjectsTabState& s, std::int64_t group) {
    return s.model && group >= 0 && static_cast<std::size_t>(group) < s.model->groups.size();
}

// Needs a current model and a valid item, and leaves the rebuild to the caller so that many groups
// can be opened for one rebuild.
void expandGroupOf(ObjectsTabState& s, std::uint32_t item) {
    const int group = static_cast<int>(s.model->items[item].group);
    if (!isSingleItemGroup(group) && static_cast<std::size_t>(group) < s.expandedGroups.size())
        s.expandedGroups[group] = 1;
}

}  // namespace

// Searches the rows as last built.
int firstRowOfItem(std::uint32_t item) {
    const std::vector<ObjectRow>& rows = objectsTab().treeRows;
    for (std::size_t r = 0; r < rows.size(); ++r)
        if (rows[r].item == static_cast<int>(item)) return static_cast<int>(r);
    return -1;
}

void scrollObjectRowIntoView(int row) {
    ObjectsTabState& s = objectsTab();
    // At least one row is assumed, so a tree too small to show any still gives a usable scroll
    // position.
    const int visible = std::max(1, objects_tab::visibleRowCount());
    // Scrolls no further than needed: with scrollTop 10 and 5 visible rows, rows 10 to 14 stay
    // put, row 7 moves the top to 7 and row 15 moves it to 11.
    if (row < s.scrollTop) s.scrollTop = row;
    else if (row >= s.scrollTop + visible) s.scrollTop = row - visible + 1;
    objects_tab::updateScroll();
}

void selectObjectRow(int row, bool outline) {
    ObjectsTabState& s = objectsTab();
    if (row < 0 || static_cast<std::size_t>(row) >= s.treeRows.size()) return;
    // A group row carries a negative item, so the selection then falls through to the group's
    // members; an item row sets both.
    s.selectedGroup = s.treeRows[row].group;
    s.selectedItem = s.treeRows[row].item;
    s.pickedInstance = -1;
    // Must be emptied before the outline and the log line, which would otherwise still describe
    // the multi-selection.
    s.extraSelection.clear();
    scrollObjectRowIntoView(row);
    if (outline) updateObjectsOutline();
    log_stream::Line("OBJECTS SELECT").field("row", row).text("name", currentSelectionLabel()).write();
    objects_tab::repaint();
}

void selectObjectItem(std::uint32_t item) {
    ObjectsTabState& s = objectsTab();
    if (!validItem(s, item)) return;
    s.selectedItem = static_cast<int>(item);
    s.selectedGroup = static_cast<int>(s.model->items[item].group);
    s.pickedInstance = -1;
    // Highlights the first run of the item's instances only. While extraSelection is filled,
    // currentSelectionItems goes on answering with that list.
    const std::vector<InstanceRange> runs = s.model->instanceRanges({item});
    if (s.callbacks.highlightRange && !runs.empty()) s.callbacks.highlightRange(runs[0].first, runs[0].count);
    objects_tab::repaint();
}

void selectObjectItems(const std::vector<std::uint32_t>& items, const std::string& label) {
    ObjectsTabState& s = objectsTab();
    if (!s.model) return;
    // Unknown indices and duplicates are dropped: 5,2,5 becomes 2,5. A list that ends up empty
    // leaves nothing selected, though the label is still stored.
    std::vector<std::uint32_t> list;
    for (std::uint32_t i : items)
        if (i < s.model->items.size()) list.push_back(i);
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    s.extraSelection = list;
    s.multiSelectionLabel = label;
    s.selectedItem = s.selectedGroup = s.pickedInstance = -1;
    // Clearing the search and opening the groups both come before the rebuild, so that it can give
    // the items rows.
    objects_tab::clearSearch();
    for (std::uint32_t i : list) expandGroupOf(s, i);
    objects_tab::rebuildRows();
    if (!s.treeRows.empty() && !list.empty()) {
        // The list is sorted, so the tree scrolls to the lowest item index.
        const int row = firstRowOfItem(list.front());
        if (row >= 0) scrollObjectRowIntoView(row);
    }
    updateObjectsOutline();
    log_stream::Line("OBJECTS SELECT").field("items", list.size()).text("label", label).write();
    objects_tab::repaint();
}

void clearObjectsSelection() {
    ObjectsTabState& s = objectsTab();
    s.selectedItem = s.selectedGroup = s.pickedInstance = -1;
    s.extraSelection.clear();
    objects_tab::repaint();
}

std::vector<std::uint32_t> selectedObjectItems() { return currentSelectionItems(); }

void updateObjectsOutline() {
    const ObjectsTabState& s = objectsTab();
    // The single-range callback is required even for several runs, as it is also the fallback for
    // them.
    if (!s.model || !s.callbacks.highlightRange) return;
    const std::vector<std::uint32_t> selection = currentSelectionItems();
    if (selection.empty()) {
        // An empty selection is sent as a range of zero instances. A selection whose items have no
        // runs returns further down without a call, leaving the outline as it was.
        s.callbacks.highlightRange(4294967295u, 0);
        return;
    }
    const std::vector<InstanceRange> runs = s.model->instanceRanges(selection);
    if (runs.empty()) return;
    // Several runs need the callback for lists; without it only the first run is outlined.
    if (runs.size() > 1 && s.callbacks.highlightRanges) s.callbacks.highlightRanges(runs);
    else s.callbacks.highlightRange(runs[0].first, runs[0].count);
    log_stream::Line("OBJECTS OUTLINE").field("items", selection.size()).field("ranges", runs.size()).write();
}

void logObjectPickState() {
    const ObjectsTabState& s = objectsTab();
    const ObjectsTabHost& h = objectsTabHost();
    // Looks for the single item first, else the first of the multi-selection. A selected group
    // alone leaves the row at -1 and is reported as not visible.
    int row = -1;
    if (s.selectedItem >= 0) row = firstRowOfItem(static_cast<std::uint32_t>(s.selectedItem));
    else if (!s.extraSelection.empty()) row = firstRowOfItem(s.extraSelection.front());
    // The range is half open: with scrollTop 10 and 5 visible rows, row 14 counts as visible and
    // row 15 does not.
    const bool visible = row >= 0 && s.scrollTop <= row && row < s.scrollTop + objects_tab::visibleRowCount();
    std::string name;
    if (!s.extraSelection.empty()) name = s.multiSelectionLabel;
    else if (validItem(s, s.selectedItem)) name = objectDisplayNameOf(static_cast<std::uint32_t>(s.selectedItem));
    else if (validGroup(s, s.selectedGroup)) name = s.model->groups[s.selectedGroup].name;
    log_stream::Line("OBJECTS PICK STATE")
        .field("armed", s.pickArmed ? 1 : 0)
        .field("pending", s.pendingPick ? 1 : 0)
        .field("item", s.selectedItem)
        .field("group", s.selectedGroup)
        .field("items", currentSelectionItems().size())
        .field("row", row)
        .field("visible", visible ? 1 : 0)
        .field("tab", h.currentSideTab ? h.currentSideTab() : -1)
        .field("objects_tab", 4)
        .field("tool", objects_tab::activeTool())
        .field("locked", h.objectsLockedToHost && h.objectsLockedToHost() ? 1 : 0)
        .field("rows", s.treeRows.size())
        .text("name", name)
        .write();
}
