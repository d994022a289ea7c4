#include "ui/scene_state_apply.h"

#include <stdexcept>

void applySceneState(const std::vector<SceneState>& sceneStates, int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= sceneStates.size()) return;
    throw std::runtime_error("Applying a scene state needs the studio, which is not available in this build yet.");
}
