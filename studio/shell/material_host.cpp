/*
 * Gives the material editor its status line, the slots where it leaves requests for the session
 * loop, and a way to the open scene's objects.
 */
#include "studio/shell/material_host.h"

#include "studio/session/ui_requests.h"
#include "studio/shell/studio_shell.h"
#include "ui/materials/material_editor_host.h"
#include "ui/navigation/gizmo/scene_access.h"

namespace studio {

void installMaterialEditorHost() {
    materials::MaterialEditorHost& h = materials::materialEditorHost();
    h.setStatus = [](const std::string& text) { setStatusMessage(text); };
    // The slot holds one list, so a second post before the first is taken replaces it.
    h.postOverrides = [](std::vector<MaterialOverride> list) { studioUiRequests().materialOverrides = std::move(list); };
    h.postLayerQuery = [](std::uint32_t layer) { studioUiRequests().materialLayerQuery = layer; };
    h.postWaterHints = [](WaterHints hints) { studioUiRequests().waterHints = std::move(hints); };
    h.postEditTime = [](std::chrono::steady_clock::time_point at) { studioUiRequests().materialEditTime = at; };
    // The objects model the gizmo holds for the open scene.
    h.sceneObjects = []() -> const SceneObjects* {
        const SceneAccessCallbacks& scene = gizmoSceneAccess();
        // The gizmo's callback may be unset, and the editor then gets null.
        return scene.sceneObjects ? scene.sceneObjects() : nullptr;
    };
}

}  // namespace studio
