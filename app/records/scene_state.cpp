/*
 * Maps a state category to its key and its carry flag, and copies a state's look onto live
 * settings. Both carries overloads go through partFlag, so they cannot disagree about which flag
 * belongs to a category.
 */
#include "app/records/scene_state.h"

const char* stateCategoryKey(StateCategory category) {
    switch (category) {
        case StateCategory::Environment: return "environment";
        case StateCategory::Lights: return "lights";
        case StateCategory::Post: return "post";
        case StateCategory::Objects: return "objects";
        case StateCategory::Materials: return "materials";
    }
    return "";
}

namespace {

// Deducing State lets one body serve const and mutable states. Materials leaves the switch so that
// every path returns a reference.
template <typename State>
auto& partFlag(State& state, StateCategory category) {
    switch (category) {
        case StateCategory::Environment: return state.environment;
        case StateCategory::Lights: return state.lightsPart;
        case StateCategory::Post: return state.post;
        case StateCategory::Objects: return state.objectsPart;
        case StateCategory::Materials: break;
    }
    return state.materialsPart;
}

}  // namespace

bool& SceneState::carries(StateCategory category) { return partFlag(*this, category); }

bool SceneState::carries(StateCategory category) const { return partFlag(*this, category); }

void SceneState::clearParts() {
    environment = lightsPart = post = objectsPart = materialsPart = false;
}

void SceneState::applyTo(LightingSettings& target, std::vector<LightOverride>& lightOverrides) const {
    if (environment) lighting::copyEnvironment(lighting, target);
    if (post) lighting::copyPost(lighting, target);
    if (lightsPart) {
        // The list is replaced, not merged: a state with no overrides empties the target's list.
        lightOverrides = lights;
        target[lighting::word::localLightGain] = lighting[lighting::word::localLightGain];
    }
}
