// The tree's rows, display names, counters and row geometry.

#include "ui/objects/object_tree.h"  // circle: the rows keep the tree window's scroll bar in step, and the window draws the rows

#include "platform/os/text_case.h"
#include "ui/objects/objects_commands.h"
#include "ui/objects/objects_model.h"
#include "ui/ui_scale.h"

#include <cmath>

namespace {

// The static inside the function is built on first use, so the setter and objectDisplayName share
// one function object whatever the start-up order of other files. It stays empty until
// setObjectMaterialNames runs.
std::function<std::string(std::uint32_t)>& materialNames() {
    static std::function<std::string(std::uint32_t)> names;
    return names;
}

// The needle must already be in lower case, since only the display name is lowered here;
// rebuildObjectRows lowers it once for all rows. Matching the display name means a renamed object
// is found by its new name.
bool rowItemMatches(std::uint32_t item, const std::string& needle) {
    return needle.empty() || text_case::lowerCase(objectDisplayName(item)).find(needle) != std::string::npos;
}

}  // namespace

float objectTreeScale() {
    float s = globalUiScale();
    return s > 0 ? s : 1.0f;
}

int objectTreePixels(float n) { return static_cast<int>(std::lround(n * objectTreeScale())); }

int objectRowHeight() { return objectTreePixels(22); }

void setObjectMaterialNames(std::function<std::string(std::uint32_t)> names) { materialNames() = std::move(names); }

// A user's rename wins over everything else, then a kind 2 item gets its material appended, and
// otherwise the plain name is used. Without a model, or with an index past its items, the result
// is an empty string.
std::string objectDisplayName(std::uint32_t item) {
    const ObjectsTabState& t = objectsTab();
    if (!t.model || item >= t.model->items.size()) return {};
    const ObjectItem& it = t.model->items[item];
    if (auto found = t.objectRenames.find(it.key); found != t.objectRenames.end()) return found->second;
    if (it.kind == 2 && it.materialKey != 0 && materialNames()) {
        std::string material = materialNames()(it.materialKey);
        // Only the part before the first '@' is shown: "brick@lib" gives "brick". Without an '@',
        // find returns npos and substr keeps the whole text.
        if (!material.empty()) return it.name + "  \u00B7  " + material.substr(0, material.find('@'));
    }
    return it.name;
}

bool objectSearchMatches(const std::string& text, const std::string& search) {
    if (search.empty()) return true;
    return text_case::lowerCase(text).find(text_case::lowerCase(search)) != std::string::npos;
}

void rebuildObjectRows() {
    ObjectsTabState& t = objectsTab();
    t.treeRows.clear();
    if (t.model) {
        const bool searching = !t.objectFilterText.empty();
        const std::string needle = text_case::lowerCase(t.objectFilterText);
        const auto& groups = t.model->groups;
        for (std::size_t g = 0; g < groups.size(); ++g) {
            const ObjectGroup& group = groups[g];
            const int gi = static_cast<int>(g);
            if (group.items.size() == 1) {
                // A group of one shows its object alone, without a header.
                std::uint32_t a = group.items[0];
                if (objectPassesFilter(a) && rowItemMatches(a, needle)) t.treeRows.push_back({gi, static_cast<int>(a)});
                continue;
            }
            // A match on the group's name brings in all its items that pass the filter, even those
            // whose own names do not match.
            const bool groupMatches = searching && text_case::lowerCase(group.name).find(needle) != std::string::npos;
            std::vector<int> included;
            for (std::uint32_t a : group.items) {
                if (!objectPassesFilter(a)) continue;
                if (groupMatches || !searching || rowItemMatches(a, needle)) included.push_back(static_cast<int>(a));
            }
            if (included.empty()) continue;
            t.treeRows.push_back({gi, -1});
            // A search opens the groups it shows without touching expandedGroups, so the earlier
            // state returns once the search is cleared. A group past the end of that vector counts
            // as collapsed.
            bool expanded = searching || (g < t.expandedGroups.size() && t.expandedGroups[g] == 1);
            if (expanded)
                for (int a : included) t.treeRows.push_back({gi, a});
        }
    }
    updateObjectTreeScroll();
}

ObjectRowMetrics objectRowMetrics(const ObjectRow& row) {
    // At scale 1 a header or lone object gets 10, 22 and 44; an item under a header gets 10, 38
    // and 60.
    int indent = row.item < 0 || isSingleItemGroup(row.group) ? 0 : objectTreePixels(16);
    return {objectTreePixels(10), indent + objectTreePixels(22), indent + objectTreePixels(44)};
}

std::string objectRowCounter(const ObjectRow& row) {
    const ObjectsTabState& t = objectsTab();
    if (!t.model) return {};
    if (row.item < 0) {
        if (row.group < 0 || static_cast<std::size_t>(row.group) >= t.model->groups.size()) return {};
        // This counts the whole group, whatever the filter or search leaves in view.
        return formatCountWithCommas(t.model->groups[static_cast<std::size_t>(row.group)].items.size());
    }
    if (static_cast<std::size_t>(row.item) >= t.model->items.size()) return {};
    const ObjectItem& it = t.model->items[static_cast<std::size_t>(row.item)];
    if (it.kind == 1) return "scatter  " + formatCountWithCommas(it.instanceCount);
    if (it.instanceCount < 2) return {};
    return formatCountWithCommas(it.instanceCount);
}
