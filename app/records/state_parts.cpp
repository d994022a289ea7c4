/*
 * Compares category parts of scene states with each other and with the live values, and sorts
 * states into binding slots. Lighting parts are compared only on the words their category owns,
 * because each state holds a whole lighting block. The lookups in state sets build on these
 * comparisons or on the masters' references.
 */
#include "app/records/state_parts.h"

#include <algorithm>
#include <span>

namespace {

bool wordsEqual(const LightingSettings& a, const LightingSettings& b, std::span<const int> words) {
    return std::all_of(words.begin(), words.end(), [&](int w) { return a[w] == b[w]; });
}

}  // namespace

bool textTripleListsEqual(const std::vector<MaterialAssignment>& a, const std::vector<MaterialAssignment>& b) {
    return a == b;
}

// The carry flags are not consulted, so the caller picks a category that matters for both states.
bool categoryPartEquals(StateCategory category, const SceneState& a, const SceneState& b) {
    switch (category) {
        case StateCategory::Environment: return wordsEqual(a.lighting, b.lighting, lighting::kEnvironmentWords);
        case StateCategory::Lights:
            // The optional lists differ when one has no value and the other is empty, as
            // "untouched" and "replace with nothing" are different states.
            return a.lights == b.lights &&
                   a.lighting[lighting::word::localLightGain] == b.lighting[lighting::word::localLightGain] &&
                   a.lightTransforms == b.lightTransforms && a.viewerLights == b.viewerLights;
        case StateCategory::Post: return wordsEqual(a.lighting, b.lighting, lighting::kPostWords);
        case StateCategory::Objects: return a.hiddenObjects == b.hiddenObjects && a.objectTransforms == b.objectTransforms;
        case StateCategory::Materials:
            return a.materials == b.materials && textTripleListsEqual(a.assignments, b.assignments);
    }
    return false;
}

std::string findEqualTabState(const StateSets& sets, StateCategory category, const SceneState& state) {
    for (const SceneState& tab : sets.list(category))
        if (categoryPartEquals(category, tab, state)) return tab.name;
    return {};
}

std::vector<std::string> mastersReferencing(const StateSets& sets, StateCategory category, const std::string& name) {
    std::vector<std::string> names;
    // An empty reference means the category is unchanged; without this exit an empty name would
    // match those masters.
    if (name.empty()) return names;
    for (const MasterState& m : sets.masters)
        if (m.reference(category) == name) names.push_back(m.name);
    return names;
}

bool equalsLive(const SceneState& state, const LiveStateValues& live) {
    // A list without a value leaves the transforms alone, so it cannot count as a difference.
    if (state.objectsPart && state.objectTransforms && *state.objectTransforms != live.transforms.objects) return false;
    if (state.lightsPart && state.lightTransforms && *state.lightTransforms != live.transforms.lights) return false;
    // Without a live lighting block the environment and post parts count as equal.
    if (live.lighting != nullptr) {
        if (state.environment && !wordsEqual(state.lighting, *live.lighting, lighting::kEnvironmentWords)) return false;
        if (state.post && !wordsEqual(state.lighting, *live.lighting, lighting::kPostWords)) return false;
    }
    if (state.objectsPart && state.hiddenObjects != live.hiddenObjects) return false;
    if (state.materialsPart && (state.materials != live.materials || state.assignments != live.assignments)) return false;
    return true;
}

int bindingSlot(const SceneState& state) {
    const unsigned mask = partMask(state);
    // Bits 0 to 2 are the lighting parts, 8 is objects and 16 is materials. Environment with post
    // is 5 and gives slot 1; environment with objects is 9 and gives 0, as does an empty mask.
    if (mask == 8) return 2;
    if (mask == 16) return 3;
    if (mask != 0 && (mask & 24u) == 0) return 1;
    return 0;
}
