/*
 * Turns a requested set of hidden flags into renderer calls and answers which objects are hidden.
 * applyObjectVisibility compares the request with the current flags, sends only the differences as
 * instance runs, and then records the new flags in the shared ObjectsTabState. The gate
 * objectVisibilityEditable is a separate call that applyObjectVisibility does not make, so an edit
 * that must respect the host lock has to ask it first. Most readers use the stored flags, while
 * keysOfFullyHiddenObjects works from a list of instance numbers instead.
 */
#include "ui/objects/objects_visibility.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>

#include "app/process/log_stream.h"
#include "ui/objects/objects_host.h"
#include "ui/objects/objects_queries.h"
#include "ui/objects/objects_tab_state.h"

namespace {

std::string oneDecimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// The time is the one taken before the renderer calls. Rows are rebuilt here only in filter modes
// 1 and 2; in the other modes the row list stays as it is, and the repaint is left to the caller.
void afterFlagsChanged(ObjectsTabState& s, std::chrono::steady_clock::time_point t0) {
    s.visibilityChangedAt = t0;
    s.visibilityChangePending = true;
    if (s.objectFilterMode == 1 || s.objectFilterMode == 2) objects_tab::rebuildRows();
}

}  // namespace

bool objectVisibilityEditable() {
    const ObjectsTabHost& h = objectsTabHost();
    if (!objectsTab().model) {
        objects_tab::setStatus("Objects: the scene's object list is not loaded yet.");
        return false;
    }
    // An empty lock hook counts as not locked.
    if (h.objectsLockedToHost && h.objectsLockedToHost()) {
        const std::string host = h.hostDisplayName ? h.hostDisplayName() : std::string("the host");
        objects_tab::setStatus("Objects: visibility is driven by " + host +
                               ". Detach in the Objects tab to hide objects here.");
        return false;
    }
    return true;
}

bool isObjectDeleted(std::uint32_t item) {
    const ObjectsTabState& s = objectsTab();
    // Deletion is kept by key, so it is looked up through the current model; without one, or for
    // an index past its items, the answer is false.
    return s.model && item < s.model->items.size() && s.deletedObjectKeys.count(s.model->items[item].key) > 0;
}

bool applyObjectVisibility(const std::vector<std::uint8_t>& requested, const std::string& label) {
    ObjectsTabState& s = objectsTab();
    if (!s.model || requested.size() != s.hiddenFlags.size()) return false;
    std::vector<std::uint8_t> target = requested;
    // Deleted items are forced hidden whatever was asked, so a request that clears every flag
    // cannot bring them back.
    if (!s.deletedObjectKeys.empty())
        for (std::uint32_t i = 0; i < target.size(); ++i)
            if (isObjectDeleted(i)) target[i] = 1;
    // Only differences go on: flags {0, 1, 1} with target {1, 1, 0} put item 0 in hide and item 2
    // in show, and item 1 causes no renderer work.
    std::vector<std::uint32_t> hide, show;
    for (std::uint32_t i = 0; i < target.size(); ++i) {
        if (s.hiddenFlags[i] == 0 && target[i] != 0) hide.push_back(i);
        else if (s.hiddenFlags[i] != 0 && target[i] == 0) show.push_back(i);
    }
    // An unchanged request succeeds here, ahead of the check for a renderer callback, so it needs
    // none.
    if (hide.empty() && show.empty()) return true;
    if (!s.callbacks.visibilityApplier) {
        objects_tab::setStatus("Objects: visibility is not available in this session.");
        return false;
    }
    const auto t0 = std::chrono::steady_clock::now();
    const std::vector<InstanceRange> hideRuns = s.model->instanceRanges(hide);
    const std::vector<InstanceRange> showRuns = s.model->instanceRanges(show);
    std::uint64_t instances = 0;
    for (const InstanceRange& run : hideRuns) instances += run.count;
    for (const InstanceRange& run : showRuns) instances += run.count;
    std::uint64_t refused = 0;
    bool shown = false;
    try {
        if (!showRuns.empty()) refused += s.callbacks.visibilityApplier(showRuns, false);
        // Reached only when the show call returned or was not needed. If that call throws, shown
        // stays false and no flag changes.
        shown = true;
        if (!hideRuns.empty()) refused += s.callbacks.visibilityApplier(hideRuns, true);
    } catch (const std::exception& e) {
        // The renderer already shows what the first call showed: those flags follow it, so that
        // the tab and the undo history describe the picture; only the failed half is dropped.
        if (shown && !show.empty()) {
            for (std::uint32_t i : show) s.hiddenFlags[i] = 0;
            afterFlagsChanged(s, t0);
            objects_tab::repaint();
        }
        objects_tab::setStatus(std::string("Objects: ") + e.what());
        return false;
    }
    // A refused count rolls nothing back: the flags take the whole target, and the count is only
    // logged and reported.
    s.hiddenFlags = std::move(target);
    afterFlagsChanged(s, t0);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    log_stream::Line("OBJECTS VISIBILITY " + log_stream::escapeValue(label))
        .field("hide_items", hide.size())
        .field("show_items", show.size())
        .field("instances", instances)
        .field("refused", refused)
        .field("apply_ms", oneDecimal(ms))
        .write();
    if (refused > 0)
        objects_tab::setStatus("Objects: " + formatCountWithCommas(refused) + " instance(s) could not change visibility.");
    if (objectsTabHost().leaveSampleLimitIdle) objectsTabHost().leaveSampleLimitIdle();
    objects_tab::repaint();
    return true;
}

std::vector<std::uint32_t> hiddenObjectItems() {
    const std::vector<std::uint8_t>& flags = objectsTab().hiddenFlags;
    std::vector<std::uint32_t> items;
    for (std::uint32_t i = 0; i < flags.size(); ++i)
        if (flags[i] != 0) items.push_back(i);
    return items;
}

std::vector<std::string> hiddenObjectKeys() {
    const ObjectsTabState& s = objectsTab();
    if (!s.model) return s.projectHiddenNamesSet ? s.projectHiddenNames : std::vector<std::string>();
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < s.hiddenFlags.size() && i < s.model->items.size(); ++i)
        if (s.hiddenFlags[i] != 0) keys.push_back(s.model->items[i].key);
    return keys;
}

std::string hiddenObjectKeyOfInstance(std::uint32_t instance) {
    const ObjectsTabState& s = objectsTab();
    if (!s.model) return {};
    const int item = s.model->itemOfInstance(instance);
    if (item < 0 || static_cast<std::size_t>(item) >= s.hiddenFlags.size() || s.hiddenFlags[item] == 0) return {};
    return s.model->items[item].key;
}

std::vector<std::string> keysOfFullyHiddenObjects(const SceneObjects& model, std::vector<std::uint32_t> ids) {
    // Sorted ids without duplicates let a run be tested with one search and a few comparisons: {7,
    // 5, 6, 5} becomes {5, 6, 7}, and a run of 3 starting at 5 is covered because the third id is
    // 7. With {5, 6, 8} it is not.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    std::vector<std::string> keys;
    for (const ObjectItem& item : model.items) {
        if (item.ranges.empty() || item.key.empty()) continue;
        bool covered = true;
        for (const InstanceRange& range : item.ranges) {
            if (range.count == 0) continue;
            const auto at = std::lower_bound(ids.begin(), ids.end(), range.first);
            // When the search runs off the end, from equals ids.size(), so the length test below
            // is true first and the end iterator is not read.
            const std::size_t from = static_cast<std::size_t>(at - ids.begin());
            // Unique ascending ids: the run is covered when its first and last are count - 1 apart.
            if (ids.size() - from < range.count || *at != range.first ||
                ids[from + range.count - 1] != range.first + range.count - 1) {
                covered = false;
                break;
            }
        }
        if (covered) keys.push_back(item.key);
    }
    return keys;
}

std::vector<std::string> hiddenObjectNames(const std::vector<std::uint32_t>& hostHiddenInstances) {
    const std::shared_ptr<const SceneObjects> model = objectsTab().model;
    if (!model) return {};
    return keysOfFullyHiddenObjects(*model, hostHiddenInstances);
}
