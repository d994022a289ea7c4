/*
 * Reads the tab's shared state for other code and returns copies, so callers do not hold
 * references into it. The selection readers apply one order of precedence: the multi-selection,
 * then the single item, then the group. Without a model they answer empty. The latency reader is
 * the one that also writes, since it clears the mark it measures.
 */
#include "ui/objects/objects_queries.h"

#include <chrono>

#include "ui/objects/objects_host.h"
#include "ui/objects/objects_tab_state.h"

namespace {

bool validItem(const ObjectsTabState& s, std::int64_t item) {
    return s.model && item >= 0 && static_cast<std::size_t>(item) < s.model->items.size();
}

bool validGroup(const ObjectsTabState& s, std::int64_t group) {
    return s.model && group >= 0 && static_cast<std::size_t>(group) < s.model->groups.size();
}

}  // namespace

std::shared_ptr<const SceneObjects> currentSceneObjects() { return objectsTab().model; }

// An invalid group also answers false, so a caller that goes on to index by group needs its own
// range check.
bool isSingleItemGroup(int group) {
    const ObjectsTabState& s = objectsTab();
    if (!s.model || group < 0 || static_cast<std::size_t>(group) >= s.model->groups.size()) return false;
    return s.model->groups[group].items.size() == 1;
}

std::vector<std::uint32_t> currentSelectionItems() {
    const ObjectsTabState& s = objectsTab();
    if (!s.model) return {};
    if (!s.extraSelection.empty()) return s.extraSelection;
    // Tested before the group because selecting an item sets its group too; the other order would
    // turn one selected member into the whole group.
    if (s.selectedItem >= 0) return {static_cast<std::uint32_t>(s.selectedItem)};
    if (validGroup(s, s.selectedGroup)) return s.model->groups[s.selectedGroup].items;
    return {};
}

std::string objectDisplayNameOf(std::uint32_t item) {
    const ObjectsTabState& s = objectsTab();
    if (!validItem(s, item)) return {};
    // The host's callable takes precedence over the stored renames. Without it the order is
    // rename, name, then key, so an unnamed item still shows something.
    if (objectsTabHost().displayName) return objectsTabHost().displayName(item);
    const ObjectItem& it = s.model->items[item];
    const auto rename = s.objectRenames.find(it.key);
    if (rename != s.objectRenames.end()) return rename->second;
    return it.name.empty() ? it.key : it.name;
}

std::string currentSelectionLabel() {
    const ObjectsTabState& s = objectsTab();
    if (!s.model) return {};
    if (!s.extraSelection.empty()) return s.multiSelectionLabel;
    if (validItem(s, s.selectedItem)) return objectDisplayNameOf(static_cast<std::uint32_t>(s.selectedItem));
    if (validGroup(s, s.selectedGroup)) return s.model->groups[s.selectedGroup].name;
    return {};
}

std::vector<std::pair<std::string, std::string>> objectRenameList() {
    const auto& renames = objectsTab().objectRenames;
    return {renames.begin(), renames.end()};
}

std::vector<std::string> deletedObjectKeyList() {
    const auto& keys = objectsTab().deletedObjectKeys;
    return {keys.begin(), keys.end()};
}

ObjectsToggleLatency takeObjectsToggleLatency() {
    ObjectsTabState& s = objectsTab();
    if (!s.visibilityChangePending) return {};
    // Clearing the mark means each pending change is measured once; a second call gets an invalid
    // result.
    s.visibilityChangePending = false;
    return {true, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - s.visibilityChangedAt).count()};
}

std::string formatCountWithCommas(std::uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits left are a multiple of three: 1234567 has 6 left at
        // index 1 and 3 left at index 4, giving 1,234,567. The test on i keeps 123 from starting
        // with a comma.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}
