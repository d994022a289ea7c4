#pragma once
// The Objects tab's one state record: the current objects model with the renderer callbacks
// installed with it, the per-item hidden flags, the selection, the pick mode, the project's
// object lists and the tab's controls. UI thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/wl/wl_types.h"
#include "scene/scene_objects.h"
#include "ui/objects/frame_box.h"

// The renderer calls installed with a model; any of them may be empty.
struct ObjectModelCallbacks {
    // Hides (true) or shows the instances of the runs; returns the count it refused. May throw.
    std::function<std::uint64_t(const std::vector<InstanceRange>&, bool hide)> visibilityApplier;
    // The world box of the runs' instances (only the visible ones when the flag is set);
    // false when there is none.
    std::function<bool(const std::vector<InstanceRange>&, bool visibleOnly, frame_bounds::Box&)> boundsProvider;
    // The boxes of many instance sets in one pass over the instances: instance i (below
    // slotOf.size()) is in set slotOf[i], in none when that is `slots` or more. Answers `slots`
    // boxes, then the box of all those instances; each as boundsProvider would give it.
    std::function<std::vector<std::optional<frame_bounds::Box>>(const std::vector<std::uint32_t>& slotOf,
                                                                std::uint32_t slots, bool visibleOnly)>
        slotBoundsProvider;
    // Outlines one run; a first of 4294967295 or a count of 0 clears the outline.
    std::function<void(std::uint32_t first, std::uint32_t count)> highlightRange;
    // Outlines several runs (the renderer takes at most 4096).
    std::function<void(const std::vector<InstanceRange>&)> highlightRanges;
    std::function<std::uint32_t()> instanceCountProvider;
};

// One row of the tree: a group header (item -1) or an item of the group.
struct ObjectRow {
    int group = -1;
    int item = -1;
    friend bool operator==(const ObjectRow&, const ObjectRow&) = default;
};

// The cached robust box of the whole scene.
struct SceneBoxCache {
    bool valid = false;
    std::uint64_t key = 0;
    frame_bounds::Box box;
    bool robust = false;
};

struct ObjectsTabState {
    std::shared_ptr<const SceneObjects> model;
    ObjectModelCallbacks callbacks;
    std::vector<std::uint8_t> hiddenFlags;                   // one per item, 1 = hidden
    std::optional<std::vector<std::uint32_t>> isolateSavedHidden;  // present = isolated
    std::set<std::string> deletedObjectKeys;
    std::map<std::string, std::string> objectRenames;        // key -> display name
    std::vector<std::string> projectHiddenNames;             // waiting for a model
    bool projectHiddenNamesSet = false;
    int selectedItem = -1;
    int selectedGroup = -1;
    int pickedInstance = -1;
    std::vector<std::uint32_t> extraSelection;               // sorted, unique
    std::string multiSelectionLabel;
    std::string objectFilterText;
    int objectFilterMode = 0;                                // 0..4
    std::vector<std::uint8_t> expandedGroups;                // one per group, 1 = expanded
    std::vector<ObjectRow> treeRows;
    int scrollTop = 0;
    wl::WindowHandle renameEdit = 0;
    int renameItem = -1;
    bool pickArmed = false;
    std::optional<int> pickSavedTool;
    std::optional<bool> pendingPick;                         // the value: the pick adds
    std::chrono::steady_clock::time_point visibilityChangedAt{};
    bool visibilityChangePending = false;
    SceneBoxCache sceneBox;
    // Controls (0 until the tab is created).
    wl::WindowHandle searchEdit = 0, filterButton = 0, stateRow = 0, buttonRow = 0, pickButton = 0, hint = 0,
                     tree = 0, statusLine = 0;
};

// The one instance.
ObjectsTabState& objectsTab();
