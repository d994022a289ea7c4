#pragma once
// Applying one of the studio's scene states to what the studio shows.

#include <vector>

#include "app/records/scene_state.h"

// `index` counts into the studio's scene states. A negative or out-of-range
// index does nothing. Applying a state switches the live lighting, light mix,
// objects and materials of the open studio together, so it needs the studio:
// until this build has one, a valid index throws std::runtime_error.
void applySceneState(const std::vector<SceneState>& sceneStates, int index);
