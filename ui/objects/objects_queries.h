#pragma once
// The small readers of the Objects tab's state: the current model, the selection as items
// and its label, display names, the project lists for saving, the toggle latency and the
// counts with commas.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "scene/scene_objects.h"

// A copy of the current model pointer; empty when there is none.
std::shared_ptr<const SceneObjects> currentSceneObjects();
// Whether group g of the current model has exactly one member (false without a model).
bool isSingleItemGroup(int group);

std::vector<std::uint32_t> currentSelectionItems();
std::string currentSelectionLabel();
// The item's rename, else its name (through the tab's display name when it has one).
std::string objectDisplayNameOf(std::uint32_t item);

struct ObjectsToggleLatency {
    bool valid = false;
    double milliseconds = 0;
};
// Milliseconds since the last visibility change not yet measured; clears the mark.
ObjectsToggleLatency takeObjectsToggleLatency();

// "1,234,567"; 999 and 0 as they are.
std::string formatCountWithCommas(std::uint64_t n);

// The renames in key order, for saving.
std::vector<std::pair<std::string, std::string>> objectRenameList();
std::vector<std::string> deletedObjectKeyList();
