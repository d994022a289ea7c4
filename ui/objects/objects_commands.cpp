/*
 * Carries out the tab's commands by id and decides which items the current filter lets through.
 * handleObjectsTabCommand passes each id to a handler and hands its return code back to the
 * caller. The visibility handlers work on the shared state from objectsTab(): they prepare one
 * flag per item, nonzero for hidden, and give the vector to applyObjectVisibility. Show, hide and
 * isolate do so inside an undo step, while delete and restore use an unrecorded change. A change
 * to the filter, the search or the deleted set must be followed by a rebuild of the rows, because
 * the tree draws from that stored list.
 */
#include "ui/objects/objects_commands.h"

#include <algorithm>

#include "app/process/log_stream.h"
#include "ui/objects/objects_framing.h"
#include "ui/objects/objects_host.h"
#include "ui/objects/objects_pick.h"
#include "ui/objects/objects_queries.h"
#include "ui/objects/objects_selection.h"
#include "ui/objects/objects_tab_state.h"
#include "ui/objects/objects_visibility.h"
#include "ui/scope_guards.h"
#include "ui/states/undo_brackets.h"

namespace {

using namespace objects_ids;

// Applies the flags inside one undo step; the step closes also when the apply throws.
bool applyAsUndoStep(const std::vector<std::uint8_t>& flags, const std::string& label) {
    beginUndoStep(label.c_str(), false, 0);
    UndoBracketGuard guard;
    return applyObjectVisibility(flags, label);
}

void refreshRows() {
    objects_tab::rebuildRows();
    objects_tab::repaint();
}

int showAll() {
    if (!objectVisibilityEditable()) return 2;
    ObjectsTabState& s = objectsTab();
    beginUndoStep("Show all objects", false, 0);
    UndoBracketGuard guard;
    // Forgetting the saved set ends any isolation, so the next isolate command starts a new one
    // instead of bringing back old hidden items.
    s.isolateSavedHidden.reset();
    applyObjectVisibility(std::vector<std::uint8_t>(s.hiddenFlags.size(), 0), "Show all objects");
    return 1;
}

// Works as a toggle: the first run hides all but the selection and remembers what was hidden, the
// next run restores that. With four items, item 3 hidden and item 1 selected, the flags become
// 1,0,1,1 and {3} is saved; the second run applies 0,0,0,1. Leaving isolation needs no selection.
int isolate() {
    if (!objectVisibilityEditable()) return 2;
    ObjectsTabState& s = objectsTab();
    if (s.isolateSavedHidden) {
        const std::vector<std::uint32_t> saved = std::move(*s.isolateSavedHidden);
        s.isolateSavedHidden.reset();
        std::vector<std::uint8_t> flags(s.hiddenFlags.size(), 0);
        for (std::uint32_t i : saved)
            if (i < flags.size()) flags[i] = 1;
        applyAsUndoStep(flags, "Exit isolate");
        return 1;
    }
    const std::vector<std::uint32_t> selection = currentSelectionItems();
    if (selection.empty()) {
        objects_tab::setStatus("Objects: select the object or group to isolate first.");
        return 2;
    }
    std::vector<std::uint8_t> flags(s.hiddenFlags.size(), 1);
    for (std::uint32_t i : selection)
        if (i < flags.size()) flags[i] = 0;
    // Read before the apply, because it must describe the state that leaving isolation returns to.
    std::vector<std::uint32_t> before = hiddenObjectItems();
    {
        beginUndoStep("Isolate object", false, 0);
        UndoBracketGuard guard;
        // The saved set exists only if the apply succeeded; otherwise the next run would leave an
        // isolation that was never entered.
        if (applyObjectVisibility(flags, "Isolate object")) s.isolateSavedHidden = std::move(before);
        objects_tab::refreshStatus();
    }
    return 1;
}

int hideOrShow() {
    const std::vector<std::uint32_t> selection = currentSelectionItems();
    if (selection.empty()) {
        objects_tab::setStatus("Objects: select an object in the list (or Ctrl+click it in the viewport) first.");
        return 2;
    }
    ObjectsTabState& s = objectsTab();
    // One visible item is enough to make the command hide. Flags 0,1 therefore become 1,1, and a
    // second run turns both to 0, so a mixed selection first becomes uniform.
    const bool anyVisible = std::any_of(selection.begin(), selection.end(), [&](std::uint32_t i) {
        return i < s.hiddenFlags.size() && s.hiddenFlags[i] == 0;
    });
    const std::string label = anyVisible ? "Hide object" : "Show object";
    if (objectVisibilityEditable()) {
        std::vector<std::uint8_t> flags = s.hiddenFlags;
        for (std::uint32_t i : selection)
            if (i < flags.size()) flags[i] = anyVisible ? 1 : 0;
        applyAsUndoStep(flags, label);
    }
    return 1;
}

int restoreDeleted() {
    ObjectsTabState& s = objectsTab();
    if (!s.model || s.deletedObjectKeys.empty()) return 2;
    // The count is taken before the keys are cleared, because the status message needs it
    // afterwards.
    const std::size_t n = s.deletedObjectKeys.size();
    std::vector<std::uint8_t> flags = s.hiddenFlags;
    // Restored items come back visible, even those that were hidden before they were deleted.
    for (std::uint32_t i = 0; i < flags.size(); ++i)
        if (isObjectDeleted(i)) flags[i] = 0;
    s.deletedObjectKeys.clear();
    {
        // Deleting and restoring are kept out of the undo history.
        beginUnrecordedChange();
        PreChangeSnapshotGuard unrecorded;
        applyObjectVisibility(flags, "Restore deleted objects");
    }
    refreshRows();
    objects_tab::setStatus("Objects: " + formatCountWithCommas(n) + " deleted object(s) restored.");
    return 1;
}

int deleteSelected() {
    if (!objectVisibilityEditable()) return 2;
    ObjectsTabState& s = objectsTab();
    const std::vector<std::uint32_t> selection = currentSelectionItems();
    if (selection.empty()) {
        objects_tab::setStatus("Objects: select the objects to delete first.");
        return 2;
    }
    // Deletion is stored by key rather than by index, and an item with an empty key is passed over
    // because nothing could identify it later.
    for (std::uint32_t i : selection)
        if (i < s.model->items.size() && !s.model->items[i].key.empty()) s.deletedObjectKeys.insert(s.model->items[i].key);
    // The selection is dropped so that later commands do not act on items that are gone from the
    // list.
    s.selectedItem = s.selectedGroup = -1;
    s.extraSelection.clear();
    {
        beginUnrecordedChange();
        PreChangeSnapshotGuard unrecorded;
        // The flags go in unchanged: the deletion lives in the key set, and each item's own hidden
        // flag is left as it was.
        applyObjectVisibility(s.hiddenFlags, "Delete objects");
    }
    refreshRows();
    objects_tab::setStatus("Objects: " + formatCountWithCommas(selection.size()) +
                           " object(s) deleted. Filter > Restore deleted objects brings them back.");
    log_stream::Line("OBJECTS DELETE").field("items", selection.size()).field("deleted", s.deletedObjectKeys.size()).write();
    return 1;
}

int filterMenu() {
    const ObjectsTabState& s = objectsTab();
    const ObjectsTabHost& h = objectsTabHost();
    const int chosen = h.chooseFilterMenuItem ? h.chooseFilterMenuItem(s.objectFilterMode, s.deletedObjectKeys.size()) : 0;
    if (chosen == kRestoreDeleted) return restoreDeleted();
    // The menu ids run in step with the modes, so 2732 minus 2730 gives mode 2, hidden only. A
    // result of 0, as when the host offers no menu, matches neither branch and changes nothing.
    if (chosen >= kFilterModeFirst && chosen <= kFilterModeLast) setObjectFilterMode(chosen - kFilterModeFirst);
    return 2;
}

int takeSearchText(int code) {
    ObjectsTabState& s = objectsTab();
    if (code == kSearchChanged && objectsTabHost().searchText) {
        std::string text = objectsTabHost().searchText();
        // The filter text is capped at 255 bytes.
        if (text.size() > 255) text.resize(255);
        s.objectFilterText = text;
        // The new list may be much shorter than the old one, so the view starts again at the top.
        s.scrollTop = 0;
        objects_tab::rebuildRows();
        objects_tab::repaint();
    }
    return 2;
}

}  // namespace

std::string objectFilterCaption(int mode) {
    static const char* const captions[] = {"Filter", "Visible", "Hidden", "Objects", "Scatter"};
    return mode >= 0 && mode <= 4 ? captions[mode] : captions[0];
}

std::string objectFilterMenuText(int mode) {
    static const char* const texts[] = {"All objects", "Visible only", "Hidden only", "Objects only",
                                        "Scatter / Forest groups only"};
    return mode >= 0 && mode <= 4 ? texts[mode] : texts[0];
}

void setObjectFilterMode(int mode) {
    ObjectsTabState& s = objectsTab();
    // Clamping keeps the stored mode within the cases that objectPassesFilter and the captions
    // know; 7 becomes 4 and -1 becomes 0.
    s.objectFilterMode = std::clamp(mode, 0, 4);
    if (objectsTabHost().setFilterCaption) objectsTabHost().setFilterCaption(objectFilterCaption(s.objectFilterMode));
    log_stream::Line("OBJECTS FILTER").field("mode", s.objectFilterMode).write();
    s.scrollTop = 0;
    refreshRows();
}

bool objectPassesFilter(std::uint32_t item) {
    const ObjectsTabState& s = objectsTab();
    // Deleted items are turned away before the mode is looked at, so "All objects" does not list
    // them either.
    if (!s.model || item >= s.model->items.size() || isObjectDeleted(item)) return false;
    // An item without a flag of its own counts as visible.
    const bool hidden = item < s.hiddenFlags.size() && s.hiddenFlags[item] != 0;
    const bool instancer = s.model->items[item].kind == 1;
    switch (s.objectFilterMode) {
        case 1: return !hidden;
        case 2: return hidden;
        case 3: return !instancer;
        case 4: return instancer;
        default: return true;
    }
}

// The meaning of code depends on the id: a notification for the search edit, a row for kSelectRow;
// the other commands ignore it.
int handleObjectsTabCommand(int id, int code) {
    ObjectsTabState& s = objectsTab();
    switch (id) {
        case kTab:
            if (objectsTabHost().switchSideTab) objectsTabHost().switchSideTab(4);
            return 2;
        case kSearch: return takeSearchText(code);
        case kShowAll: return showAll();
        case kIsolate: return isolate();
        case kFrame: frameSelection(); return 1;
        case kHide: return hideOrShow();
        case kFrameScene: frameWholeScene(); return 1;
        case kSelectRow: selectObjectRow(code, true); return 2;
        case kClearSearch:
            // Only the edit's text is set here. objectFilterText and the rows change in
            // takeSearchText, when the text-changed notification arrives.
            if (objectsTabHost().setSearchText) objectsTabHost().setSearchText(std::string());
            return 2;
        case kFilter: return filterMenu();
        case kRestoreDeleted: return restoreDeleted();
        case kRename:
            if (objectsTabHost().beginRename) objectsTabHost().beginRename();
            return 2;
        case kDelete: return deleteSelected();
        case kPick: setObjectPickMode(!s.pickArmed, std::nullopt); return 1;
        case kPickState: logObjectPickState(); return 2;
        default: return 0;
    }
}
