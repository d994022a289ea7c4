/*
 * Checks a scene state index and refuses a valid one by throwing, and lays named states over the
 * live lighting, reporting the names that were not found.
 */
#include "ui/scene_state_apply.h"

#include <stdexcept>

#include "batch/scene_state_resolution.h"

void applySceneState(const std::vector<SceneState>& sceneStates, int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= sceneStates.size()) return;
    throw std::runtime_error("Applying a scene state needs the studio, which is not available in this build yet.");
}

unsigned applyViewStates(const std::array<std::string, 4>& names, const std::vector<SceneState>& sceneStates,
                         LightingSettings& live, const std::function<void(const std::string&)>& setStatus) {
    std::vector<std::string> missing;
    const batch::ResolvedSceneState resolved = batch::resolveSceneStates(names, sceneStates, live, {}, &missing);
    // The resolved lighting replaces the live one even when names are missing.
    live = resolved.lighting;
    if (!missing.empty() && setStatus) {
        std::string list;
        // Missing names A and B read as "A", "B" in the message.
        for (const std::string& name : missing) list += (list.empty() ? "\"" : ", \"") + name + "\"";
        setStatus("Scene state " + list + " no longer exists; the camera's other states apply.");
    }
    return 1u | 4u;
}
