/*
 * Runs pick mode and turns viewport clicks into the tab's selection. A pick click first leaves a
 * pending mark holding its add flag; the viewer's later event consumes that mark in
 * onObjectPicked, which maps the instance to an item and selects it. Events without a mark are
 * refused there and can be mirrored by selectObjectOfInstance instead. Both routes clear the
 * search, open the item's group and scroll to its row, and pick mode remembers the tool it
 * displaced.
 */
#include "ui/objects/objects_pick.h"

#include <algorithm>

#include "app/process/log_stream.h"
#include "ui/objects/objects_host.h"
#include "ui/objects/objects_queries.h"
#include "ui/objects/objects_selection.h"
#include "ui/objects/objects_tab_state.h"

namespace {

constexpr int kNavigateTool = 0, kMaterialPicker = 2;

bool focusPickArmed() { return objectsTabHost().focusPickArmed && objectsTabHost().focusPickArmed(); }

void setActiveTool(int tool) {
    if (objectsTabHost().setActiveTool) objectsTabHost().setActiveTool(tool);
}

// Needs a current model and a valid item. The group is opened before the rebuild and the row
// looked up after it, as row numbers change with the rebuild; an item the rows leave out gives -1
// and no scrolling.
void expandAndShow(ObjectsTabState& s, std::uint32_t item) {
    const int group = static_cast<int>(s.model->items[item].group);
    if (!isSingleItemGroup(group) && static_cast<std::size_t>(group) < s.expandedGroups.size())
        s.expandedGroups[group] = 1;
    objects_tab::rebuildRows();
    const int row = firstRowOfItem(item);
    if (row >= 0) scrollObjectRowIntoView(row);
}

}  // namespace

void setObjectPickMode(bool on, const std::optional<std::string>& reason) {
    ObjectsTabState& s = objectsTab();
    const ObjectsTabHost& h = objectsTabHost();
    if (on) {
        // Saved only on the first arming. A second call while armed would otherwise store the
        // navigate tool and lose the one to return to.
        if (!s.pickArmed) s.pickSavedTool = objects_tab::activeTool();
        if (objects_tab::activeTool() != kNavigateTool) setActiveTool(kNavigateTool);
        if (h.whiteBalancePicking && h.whiteBalancePicking() && h.setWhiteBalancePicking) h.setWhiteBalancePicking(false);
        if (h.disarmFocusPick) h.disarmFocusPick();
    }
    // State, tool and log change only on a real switch; a repeated call while armed still turns
    // the other pickers off and refreshes the caption.
    if (on != s.pickArmed) {
        s.pickArmed = on;
        if (on) {
            objects_tab::setStatus(s.model ? "Pick: click an object in the viewport to select it (Shift+click adds more, Esc stops)."
                                           : "Pick: objects appear when the scene is loaded.");
        } else {
            const std::optional<int> saved = s.pickSavedTool;
            s.pickSavedTool.reset();
            // The old tool returns only if nothing else took over. Arming from tool 3 switches to
            // 0 and stopping brings 3 back, but if tool 1 was chosen meanwhile it stays. The
            // material picker is not restored, nor is any tool while a focus pick is armed.
            if (saved && *saved != kNavigateTool && *saved != kMaterialPicker &&
                objects_tab::activeTool() == kNavigateTool && !focusPickArmed()) {
                setActiveTool(*saved);
                log_stream::Line("OBJECTS PICK tool").field("restored", *saved).write();
            }
            if (reason) objects_tab::setStatus("Pick stopped.");
        }
        std::string line = std::string("OBJECTS PICK ") + (on ? "on" : "off");
        if (reason) line += " (" + log_stream::escapeValue(*reason) + ")";
        log_stream::writeLine(line);
    }
    if (h.setPickCaption)
        h.setPickCaption(s.pickArmed ? "Picking: click an object (Shift: add, Esc: stop)" : "Pick an object in the viewport");
}

bool isObjectPickMode() { return objectsTab().pickArmed; }

// The optional carries two facts: having a value means a result is awaited, and the value says
// whether to add. A stored false is therefore still a pending pick.
void setPendingObjectPick(bool add) { objectsTab().pendingPick = add; }

void selectPickedObject(std::uint32_t item, std::int64_t instance, bool add) {
    ObjectsTabState& s = objectsTab();
    if (!s.model || item >= s.model->items.size()) return;
    // Adding starts from the whole current selection, which for a selected group means all its
    // members. With item 7 selected, adding 3 gives 3,7, while adding 7 again leaves just 7: a
    // repeated pick does not deselect.
    std::vector<std::uint32_t> list = add ? currentSelectionItems() : std::vector<std::uint32_t>();
    list.push_back(item);
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    // A single item lives in selectedItem and two or more in extraSelection, with the other side
    // cleared, because readers look at extraSelection first. The picked instance is kept only for
    // a single item.
    if (list.size() == 1) {
        s.extraSelection.clear();
        s.selectedItem = static_cast<int>(item);
        s.selectedGroup = static_cast<int>(s.model->items[item].group);
        s.pickedInstance = static_cast<int>(instance);
    } else {
        // The label takes its count before the list is moved away.
        s.multiSelectionLabel = formatCountWithCommas(list.size()) + " objects";
        s.extraSelection = std::move(list);
        s.selectedItem = s.selectedGroup = s.pickedInstance = -1;
    }
    // The search text goes before the rows are rebuilt, so it cannot keep the picked item out of
    // them.
    objects_tab::clearSearch();
    expandAndShow(s, item);
    if (s.extraSelection.size() >= 2) updateObjectsOutline();
    objects_tab::repaint();
}

bool onObjectPicked(const ObjectSelectionEvent& event) {
    ObjectsTabState& s = objectsTab();
    if (!s.pendingPick) return false;
    const bool add = *s.pendingPick;
    // Consumed before the model is checked, so one click answers at most one event, even when that
    // event is then refused.
    s.pendingPick.reset();
    if (!s.model) return false;
    int item = -1;
    // Checked before narrowing to 32 bits; otherwise 4294967296 would wrap to instance 0 and
    // select the wrong object.
    if (event.instance >= 0 && event.instance <= 0xFFFFFFFFll)
        item = s.model->itemOfInstance(static_cast<std::uint32_t>(event.instance));
    // A miss keeps the selection, draws its outline again and arms pick mode if it was off, so the
    // user can click again.
    if (item < 0) {
        updateObjectsOutline();
        if (!s.pickArmed) setObjectPickMode(true, std::nullopt);
        objects_tab::setStatus(event.instance == -1
                                   ? "Pick: no object there (sky / background). Click an object, Esc stops."
                                   : "Pick: this object is not in the Objects list (added by Live Link). Esc stops.");
        log_stream::Line("OBJECTS PICK miss").field("instance", event.instance).write();
        return true;
    }
    selectPickedObject(static_cast<std::uint32_t>(item), event.instance, add);
    const std::string name = objectDisplayNameOf(static_cast<std::uint32_t>(item));
    const std::string middle = s.extraSelection.empty() ? std::string() : " (" + s.multiSelectionLabel + " selected)";
    objects_tab::setStatus("Picked " + name + middle + (s.pickArmed ? ". Still picking: Esc stops." : "."));
    log_stream::Line("OBJECTS PICK")
        .field("item", item)
        .field("instance", event.instance)
        .field("add", add ? 1 : 0)
        .field("selected", currentSelectionItems().size())
        .text("name", name)
        .write();
    return true;
}

void selectObjectOfInstance(const ObjectSelectionEvent& event) {
    ObjectsTabState& s = objectsTab();
    if (!s.model) return;
    if (event.instance == -1) {
        s.selectedItem = s.selectedGroup = s.pickedInstance = -1;
        s.extraSelection.clear();
        objects_tab::repaint();
        return;
    }
    // An event with an instance but no material leaves the selection as it was; only -1 as the
    // instance, the background, clears it.
    if (event.material == -1) return;
    s.extraSelection.clear();
    if (event.instance < 0 || event.instance > 0xFFFFFFFFll) return;
    const int item = s.model->itemOfInstance(static_cast<std::uint32_t>(event.instance));
    if (item < 0) return;
    s.selectedItem = item;
    s.selectedGroup = static_cast<int>(s.model->items[item].group);
    s.pickedInstance = static_cast<int>(event.instance);
    objects_tab::clearSearch();
    expandAndShow(s, static_cast<std::uint32_t>(item));
    objects_tab::repaint();
}
