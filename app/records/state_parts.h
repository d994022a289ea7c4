#pragma once
// Comparing, merging and classifying the category parts of scene states.

#include <string>
#include <vector>

#include "app/records/state_sets.h"


// Words compare as floats, so a NaN word is never equal.
bool categoryPartEquals(StateCategory category, const SceneState& a, const SceneState& b);
// The name of the first tab state of the category whose part equals the state's, or empty.
std::string findEqualTabState(const StateSets& sets, StateCategory category, const SceneState& state);
bool textTripleListsEqual(const std::vector<MaterialAssignment>& a, const std::vector<MaterialAssignment>& b);
// The masters whose reference of the category is `name` (an empty name: none), in order.
std::vector<std::string> mastersReferencing(const StateSets& sets, StateCategory category, const std::string& name);

// What the studio shows now, as a scene state compares against it.
struct LiveStateValues {
    const LightingSettings* lighting = nullptr;
    std::vector<std::string> hiddenObjects;  // sorted by code unit
    std::vector<MaterialOverride> materials;
    std::vector<MaterialAssignment> assignments;
    TransformOverrides transforms;
};
// True when every part the state carries equals the live values (no "(modified)" mark);
// the light mix values and the light gain take no part.
bool equalsLive(const SceneState& state, const LiveStateValues& live);

// The camera binding slot a state fits: 2 objects only, 3 materials only, 1 lighting parts
// only, else 0 (the whole scene).
int bindingSlot(const SceneState& state);
