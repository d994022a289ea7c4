#include "app/records/state_parts.h"

#include <algorithm>
#include <span>

namespace {

bool wordsEqual(const LightingSettings& a, const LightingSettings& b, std::span<const int> words) {
    return std::all_of(words.begin(), words.end(), [&](int w) { return a[w] == b[w]; });
}

const SceneState* findTabState(const StateSets& sets, StateCategory category, const std::string& name) {
    for (const SceneState& s : sets.list(category))
        if (s.name == name) return &s;
    return nullptr;
}

}  // namespace

void mergeCategoryPart(StateCategory category, const SceneState& from, SceneState& into) {
    switch (category) {
        case StateCategory::Environment: lighting::copyEnvironment(from.lighting, into.lighting); break;
        case StateCategory::Lights:
            into.lights = from.lights;
            into.lighting[lighting::word::localLightGain] = from.lighting[lighting::word::localLightGain];
            into.lightTransforms = from.lightTransforms;
            break;
        case StateCategory::Post: lighting::copyPost(from.lighting, into.lighting); break;
        case StateCategory::Objects:
            into.hiddenObjects = from.hiddenObjects;
            into.objectTransforms = from.objectTransforms;
            break;
        case StateCategory::Materials:
            into.materials = from.materials;
            into.assignments = from.assignments;
            break;
    }
    into.carries(category) = true;
}

void setOnlyPartFlag(SceneState& state, StateCategory category) {
    state.clearParts();
    state.carries(category) = true;
}

unsigned partMask(const SceneState& state) {
    unsigned mask = 0;
    for (StateCategory c : kStateCategories)
        if (state.carries(c)) mask |= 1u << static_cast<int>(c);
    return mask;
}

bool textTripleListsEqual(const std::vector<MaterialAssignment>& a, const std::vector<MaterialAssignment>& b) {
    return a == b;
}

bool categoryPartEquals(StateCategory category, const SceneState& a, const SceneState& b) {
    switch (category) {
        case StateCategory::Environment: return wordsEqual(a.lighting, b.lighting, lighting::kEnvironmentWords);
        case StateCategory::Lights:
            return a.lights == b.lights &&
                   a.lighting[lighting::word::localLightGain] == b.lighting[lighting::word::localLightGain] &&
                   a.lightTransforms == b.lightTransforms;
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
    if (name.empty()) return names;
    for (const MasterState& m : sets.masters)
        if (m.reference(category) == name) names.push_back(m.name);
    return names;
}

bool equalsLive(const SceneState& state, const LiveStateValues& live) {
    if (state.objectsPart && state.objectTransforms && *state.objectTransforms != live.transforms.objects) return false;
    if (state.lightsPart && state.lightTransforms && *state.lightTransforms != live.transforms.lights) return false;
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
    if (mask == 8) return 2;
    if (mask == 16) return 3;
    if (mask != 0 && (mask & 24u) == 0) return 1;
    return 0;
}

SceneState composeSceneState(const MasterState& master, const StateSets& sets, const SceneState* previous) {
    SceneState state = previous != nullptr ? *previous : SceneState();
    state.name = master.name;
    state.clearParts();
    bool lightingTaken = previous != nullptr;
    for (StateCategory category : kStateCategories) {
        const std::string& ref = master.reference(category);
        if (ref.empty()) continue;
        const SceneState* part = findTabState(sets, category, ref);
        if (part == nullptr) continue;
        if (!lightingTaken) {
            state.lighting = part->lighting;
            lightingTaken = true;
        }
        mergeCategoryPart(category, *part, state);
    }
    return state;
}
