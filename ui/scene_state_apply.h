#pragma once
// Applying one of the studio's scene states to what the studio shows.

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "app/records/scene_state.h"

// `index` counts into the studio's scene states. A negative or out-of-range
// index does nothing. Applying a state switches the live lighting, light mix,
// objects and materials of the open studio together, so it needs the studio:
// until this build has one, a valid index throws std::runtime_error.
void applySceneState(const std::vector<SceneState>& sceneStates, int index);

// The states bound to a camera card (scene, lighting, layout and materials; empty: none)
// laid over the live lighting words. A name that matches no state is named on the status
// line. Answers the refresh flags of the parts it changes (1 environment, 4 post); light
// values, objects and materials stay with their panels.
unsigned applyViewStates(const std::array<std::string, 4>& names, const std::vector<SceneState>& sceneStates,
                         LightingSettings& live, const std::function<void(const std::string&)>& setStatus);
