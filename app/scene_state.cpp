/*
 * Maps each state category to a key and to a flag telling whether the state carries that part.
 * applyTo() copies the flagged parts and leaves the target's others as they were.
 */
#include "app/scene_state.h"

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

bool& SceneState::carries(StateCategory category) {
    switch (category) {
        case StateCategory::Environment: return environment;
        case StateCategory::Lights: return lightsPart;
        case StateCategory::Post: return post;
        case StateCategory::Objects: return objectsPart;
        // Leaves the switch for the shared return below, which gives the function a result on
        // every path.
        case StateCategory::Materials: break;
    }
    return materialsPart;
}

// The cast is harmless because the other overload only selects a flag, which is returned here by
// value.
bool SceneState::carries(StateCategory category) const { return const_cast<SceneState*>(this)->carries(category); }

void SceneState::clearParts() {
    // Only the flags are reset; the stored values stay.
    environment = lightsPart = post = objectsPart = materialsPart = false;
}

void SceneState::applyTo(LightingSettings& target, std::vector<LightOverride>& lightOverrides) const {
    if (environment) lighting::copyEnvironment(lighting, target);
    if (post) lighting::copyPost(lighting, target);
    if (lightsPart) {
        // Replaces the whole list instead of merging, so an empty one clears the target's
        // overrides.
        lightOverrides = lights;
        target[lighting::word::localLightGain] = lighting[lighting::word::localLightGain];
    }
}
