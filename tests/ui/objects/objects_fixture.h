/*
 * Builds a five-item scene and stands in for the program around the Objects tab, so tests can
 * drive the tab without a renderer. A Studio resets the shared tab state and host hooks when
 * constructed, then records what the code under test reports: statuses, log lines, applier calls
 * and highlights. install hands a fresh smallModel and recording callbacks to installSceneObjects,
 * and tests then read the vectors or objectsTab(). Because tab, host and log tee are shared by the
 * whole process, one Studio must end before the next begins.
 */
#pragma once
// A small objects model with a fake renderer and a fake studio around the Objects tab.

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/process/log_stream.h"
#include "scene/scene_objects.h"
#include "ui/objects/objects_host.h"
#include "ui/objects/objects_model.h"
#include "ui/objects/objects_tab_state.h"
#include "ui/states/undo_brackets.h"

namespace objects_fixture {

// Items: 0 Chair001 {0,1}; 1 chair002 {1,1}; 2 Forest (instancer) {2,5}; 3 Wall {7,1};
// 4 Lamp {8,1} and {20,2}. Chair001 and chair002 share the group "Chair".
inline SceneObjects smallModel() {
    SceneObjects m;
    auto add = [&](const std::string& name, std::uint8_t kind, std::vector<InstanceRange> ranges) {
        ObjectItem item;
        item.name = item.key = name;
        item.kind = kind;
        // Counted before the ranges are moved away below; Lamp gets 1 + 2 = 3.
        for (const InstanceRange& r : ranges) item.instanceCount += r.count;
        item.ranges = std::move(ranges);
        m.items.push_back(item);
    };
    add("Chair001", 0, {{0, 1}});
    add("chair002", 0, {{1, 1}});
    add("Forest", 1, {{2, 5}});
    add("Wall", 0, {{7, 1}});
    add("Lamp", 0, {{8, 1}, {20, 2}});
    std::vector<std::string> keys;
    for (const ObjectItem& item : m.items) keys.push_back(objectBaseName(item.name));
    buildObjectGroups(m, keys);
    m.source = "scene.owners.json";
    // One past the highest instance, 21. The items own 11 instances, which leaves 9 to 19 without
    // an owner for tests of unlisted instances.
    m.instanceCount = 22;
    m.rebuildInstanceIndex();
    return m;
}

struct ApplierCall {
    std::vector<InstanceRange> runs;
    bool hide = false;
};

// The hooks capture this, so a Studio must stay at one address for its whole life; the destructor
// unhooks them before the vectors go.
class Studio {
public:
    std::vector<std::string> statuses, log;
    std::vector<ApplierCall> applied;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> highlighted;
    std::vector<std::vector<InstanceRange>> highlightedRuns;
    int tool = 0, rowsRebuilt = 0;
    bool locked = false, throwOnHide = false, throwOnShow = false;
    // Returned by the fake applier from each call that does not throw.
    std::uint64_t refusePerCall = 0;

    Studio() {
        objectsTab() = ObjectsTabState{};
        resetUndoBracketCounts();
        log_stream::setTee([this](std::string_view line) {
            std::string text(line);
            while (!text.empty() && text.back() == '\n') text.pop_back();
            log.push_back(text);
        });
        ObjectsTabHost& h = objectsTabHost();
        // Starting from an empty host drops hooks that an earlier test added itself.
        h = ObjectsTabHost{};
        h.setStatus = [this](const std::string& text) { statuses.push_back(text); };
        h.activeTool = [this] { return tool; };
        h.setActiveTool = [this](int t) { tool = t; };
        h.objectsLockedToHost = [this] { return locked; };
        h.hostDisplayName = [] { return std::string("Blender"); };
        h.visibleRowCount = [] { return 3; };
        // Rows: every group header, then the members of expanded or single-item groups.
        h.rebuildRows = [this] {
            ++rowsRebuilt;
            ObjectsTabState& s = objectsTab();
            s.treeRows.clear();
            if (!s.model) return;
            // With nothing expanded, smallModel gives 7 rows: 4 headers, whose item is -1, and the
            // members of the 3 single-item groups. Expanding Chair adds 2 more. The size check
            // covers an expandedGroups list shorter than the groups.
            for (std::size_t g = 0; g < s.model->groups.size(); ++g) {
                s.treeRows.push_back({static_cast<int>(g), -1});
                if (s.model->groups[g].items.size() == 1 || (g < s.expandedGroups.size() && s.expandedGroups[g]))
                    for (std::uint32_t i : s.model->groups[g].items) s.treeRows.push_back({static_cast<int>(g), static_cast<int>(i)});
            }
        };
    }
    ~Studio() {
        log_stream::setTee({});
        objectsTabHost() = ObjectsTabHost{};
        objectsTab() = ObjectsTabState{};
    }

    ObjectModelCallbacks callbacks(bool withApplier = true, bool withRanges = true) {
        ObjectModelCallbacks c;
        if (withApplier)
            c.visibilityApplier = [this](const std::vector<InstanceRange>& runs, bool hide) -> std::uint64_t {
                // Throws come before the recording, so applied holds completed calls only.
                if (hide && throwOnHide) throw std::runtime_error("hiding failed.");
                if (!hide && throwOnShow) throw std::runtime_error("showing failed.");
                applied.push_back({runs, hide});
                return refusePerCall;
            };
        c.highlightRange = [this](std::uint32_t first, std::uint32_t count) { highlighted.push_back({first, count}); };
        // Without this callback the outline has to go through highlightRange, one run per call.
        if (withRanges) c.highlightRanges = [this](const std::vector<InstanceRange>& runs) { highlightedRuns.push_back(runs); };
        return c;
    }

    void install(bool withApplier = true, bool withRanges = true) {
        installSceneObjects(std::make_shared<const SceneObjects>(smallModel()), callbacks(withApplier, withRanges));
    }

    bool logged(const std::string& prefix) const {
        // Matches at position 0 only, so a test can leave off a varying tail such as a timing.
        for (const std::string& line : log)
            if (line.rfind(prefix, 0) == 0) return true;
        return false;
    }
    std::string lastStatus() const { return statuses.empty() ? std::string() : statuses.back(); }
};

inline std::vector<std::uint8_t> flags(std::initializer_list<int> values) {
    std::vector<std::uint8_t> out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

}  // namespace objects_fixture
