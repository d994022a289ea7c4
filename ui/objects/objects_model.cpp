/*
 * Makes a scene's objects model current and turns key or index lists into one hidden flag per
 * item. Every path that changes visibility builds a complete flag list and hands it to
 * applyObjectVisibility. Keys that arrive before a model are parked in the shared tab state, and
 * installSceneObjects applies them once the flags have the new model's size. User edits open an
 * undo step around the apply, while restoring from the history does not.
 */
#include "ui/objects/objects_model.h"

#include <algorithm>

#include "app/process/log_stream.h"
#include "app/records/studio_project.h"
#include "ui/objects/objects_host.h"
#include "ui/objects/objects_pick.h"
#include "ui/objects/objects_visibility.h"
#include "ui/scope_guards.h"
#include "ui/states/undo_brackets.h"

namespace {

// Pairs with an empty key or name are dropped, and of two pairs with the same key the later one
// wins.
std::map<std::string, std::string> renameMap(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::map<std::string, std::string> map;
    for (const auto& [key, name] : pairs)
        if (!key.empty() && !name.empty()) map[key] = name;
    return map;
}

// Needs a current model. A negative item marks a group row; an index outside the model still logs
// its row, with an empty text.
void logFirstRows(const ObjectsTabState& s) {
    const std::size_t n = std::min<std::size_t>(12, s.treeRows.size());
    for (std::size_t r = 0; r < n; ++r) {
        const ObjectRow& row = s.treeRows[r];
        std::string text;
        if (row.item < 0) {
            if (row.group >= 0 && static_cast<std::size_t>(row.group) < s.model->groups.size())
                text = s.model->groups[row.group].name + " (group)";
        } else if (static_cast<std::size_t>(row.item) < s.model->items.size()) {
            text = s.model->items[row.item].name;
        }
        log_stream::writeLine("OBJECTS ROW " + std::to_string(r) + " " + log_stream::escapeValue(text));
    }
}

}  // namespace

void installSceneObjects(std::shared_ptr<const SceneObjects> model, ObjectModelCallbacks callbacks) {
    ObjectsTabState& s = objectsTab();
    s.model = std::move(model);
    s.callbacks = std::move(callbacks);
    s.sceneBox = {};
    s.selectedItem = s.selectedGroup = s.pickedInstance = -1;
    s.scrollTop = 0;
    s.isolateSavedHidden.reset();
    s.extraSelection.clear();
    s.pendingPick.reset();
    // Ends pick mode without a reason, so no "Pick stopped." message appears.
    if (s.pickArmed) setObjectPickMode(false, std::nullopt);
    // Both lists must have the new model's size before the parked keys are applied, because
    // applyHiddenObjects takes its flag count from hiddenFlags.
    s.hiddenFlags.assign(s.model ? s.model->items.size() : 0, 0);
    s.expandedGroups.assign(s.model ? s.model->groups.size() : 0, 0);
    if (s.model) {
        log_stream::Line("OBJECTS MODEL")
            .text("source", s.model->source)
            .field("items", s.model->items.size())
            .field("groups", s.model->groups.size())
            .field("instances", s.model->instanceCount)
            .write();
        objects_tab::rebuildRows();
        logFirstRows(s);
        if (s.projectHiddenNamesSet && !s.projectHiddenNames.empty()) {
            const std::vector<std::string> keys = std::move(s.projectHiddenNames);
            s.projectHiddenNames.clear();
            beginUnrecordedChange();
            // The guard lives to the end of this block and so spans the apply below.
            PreChangeSnapshotGuard guard;
            applyHiddenObjects(keys, "project");
        }
    }
    // Cleared on every install, also one without a model, so a list meant for the next scene has
    // to be parked after clearSceneObjects.
    s.projectHiddenNamesSet = false;
    // Covers the case without a model, which skipped the rebuild above, and picks up the hidden
    // list just applied.
    objects_tab::rebuildRows();
    objects_tab::repaint();
}

void clearSceneObjects() { installSceneObjects(nullptr, {}); }

bool applyHiddenObjects(const std::vector<std::string>& keys, const std::string& label) {
    ObjectsTabState& s = objectsTab();
    if (!s.model) {
        s.projectHiddenNames = keys;
        s.projectHiddenNamesSet = true;
        return true;
    }
    // Starting from all zeros makes the result exact rather than added to the current state: with
    // 5 items, keys of items 1 and 3 and one unknown key give 0,1,0,1,0 and a missing count of 1.
    std::vector<std::uint8_t> flags(s.hiddenFlags.size(), 0);
    std::uint64_t missing = 0;
    for (const std::string& key : keys) {
        const int item = s.model->findItem(key);
        if (item >= 0 && static_cast<std::size_t>(item) < flags.size()) flags[item] = 1;
        else ++missing;
    }
    s.isolateSavedHidden.reset();
    const bool applied = applyObjectVisibility(flags, label);
    // Comes after the apply so that this message is the last one set. Missing keys do not change
    // the return value.
    if (missing > 0)
        objects_tab::setStatus("Objects: " + formatCountWithCommas(missing) + " hidden object(s) of the " + label +
                               " are not in this scene.");
    return applied;
}

void setObjectsHidden(const std::vector<std::uint32_t>& items, bool hidden, const std::string& label) {
    if (!objectVisibilityEditable() || items.empty()) return;
    ObjectsTabState& s = objectsTab();
    // Works on a copy, so hiddenFlags still holds the old state when the apply receives the new
    // one.
    std::vector<std::uint8_t> flags = s.hiddenFlags;
    for (std::uint32_t i : items)
        if (i < flags.size()) flags[i] = hidden ? 1 : 0;
    beginUndoStep(label.c_str(), false, 0);
    UndoBracketGuard guard;
    applyObjectVisibility(flags, label);
}

void toggleObjectsHidden(const std::vector<std::uint32_t>& items) {
    const std::vector<std::uint8_t>& flags = objectsTab().hiddenFlags;
    // A mixed set is hidden first: flags 1,0,1 become 1,1,1, and the next toggle shows all three.
    // Indices outside the flags do not count as visible.
    const bool anyVisible =
        std::any_of(items.begin(), items.end(), [&](std::uint32_t i) { return i < flags.size() && flags[i] == 0; });
    if (anyVisible) setObjectsHidden(items, true, "Hide object");
    else setObjectsHidden(items, false, "Show object");
}

// Opens no undo step, since the history itself is the caller.
void restoreHiddenObjects(const std::vector<std::uint32_t>& items) {
    ObjectsTabState& s = objectsTab();
    if (!s.model) return;
    std::vector<std::uint8_t> flags(s.hiddenFlags.size(), 0);
    for (std::uint32_t i : items)
        if (i < flags.size()) flags[i] = 1;
    s.isolateSavedHidden.reset();
    applyObjectVisibility(flags, "Undo / redo");
}

void applyProjectObjectEdits(const std::vector<std::pair<std::string, std::string>>& renames,
                             const std::vector<std::string>& deleted) {
    ObjectsTabState& s = objectsTab();
    // An open rename box refers to the old names, so it is closed before they are replaced. The
    // marks are reset even when the host has no callable for closing.
    if (s.renameEdit || s.renameItem >= 0) {
        if (objectsTabHost().closeRenameEdit) objectsTabHost().closeRenameEdit();
        s.renameEdit = 0;
        s.renameItem = -1;
        objects_tab::repaint();
    }
    s.objectRenames = renameMap(renames);
    s.deletedObjectKeys = std::set<std::string>(deleted.begin(), deleted.end());
    // Renames and deletions are stored by key, so without a model they simply stay for the next
    // one.
    if (!s.model) return;
    // Sends the unchanged hidden flags again after the deleted keys were replaced.
    applyObjectVisibility(s.hiddenFlags, "project");
    objects_tab::rebuildRows();
    objects_tab::repaint();
}

void seedObjectsFromProject(const StudioProject& project) {
    ObjectsTabState& s = objectsTab();
    s.projectHiddenNames = project.hiddenObjects;
    s.projectHiddenNamesSet = true;
    s.objectRenames = renameMap(project.objectNames);
    s.deletedObjectKeys = std::set<std::string>(project.deletedObjects.begin(), project.deletedObjects.end());
}

