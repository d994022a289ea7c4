/*
 * Gives undo one accessor for each part of the live studio. Those that return references lead
 * straight into the shell's state, the material stores or the render settings, so an assignment
 * through them takes effect at once. Nothing here tells a panel or the renderer; the restoring
 * code does that after it writes.
 */
#include "studio/shell/undo_parts.h"

#include "studio/shell/shell_state.h"
#include "ui/render/denoiser_controls.h"
#include "ui/cameras/camera_looks.h"
#include "ui/cameras/camera_options_panel.h"
#include "ui/materials/material_editor_state.h"
#include "ui/materials/viewer_materials.h"
#include "ui/objects/objects_visibility.h"

namespace studio {

SunLocation& liveSunLocation() { return shellState().sunLocation; }
std::vector<LightOverride>& liveLightValues() { return shellState().panelProject.lightOverrides; }
std::vector<ViewerLight>& liveViewerLights() { return shellState().panelProject.userLights; }
std::vector<SceneState>& liveSceneStates() { return shellState().panelProject.sceneStates; }
std::int32_t& liveActiveSceneState() { return shellState().panelProject.activeSceneState; }
StateSets& liveStateSets() { return shellState().panelProject.stateSets; }
std::vector<MaterialOverride>& liveMaterialOverrides() { return materials::materialEditor().overrides; }
std::vector<material_lister::ViewerMaterial>& liveViewerMaterials() { return materials::viewerMaterials().savedMaterials; }
std::vector<MaterialAssignment>& liveMaterialAssignments() { return materials::viewerMaterials().assignments; }
// This and the DLSS quality are live references, so a caller that must know whether a restore
// changes them has to compare before it assigns.
std::int32_t& liveViewportDenoiserMode() { return render_settings::viewportDenoiserModeSetting(); }
std::int32_t& liveViewportDlssQuality() { return render_settings::viewportDlssQualitySetting(); }

ActiveViewLook currentActiveViewLook() { return cameras::takeCameraLookSnapshot(); }

void installActiveViewLook(const ActiveViewLook& look) {
    cameras::installCameraLookSnapshot(look);
    // The project record gets the same per-camera looks as the cameras panel, so the two agree
    // after a restore.
    shellState().panelProject.cameraEnvironments = look.perCameraLooks;
}

bool exposureNoneSelected() { return cameras::exposureModeIsNone(); }

std::vector<std::uint32_t> hiddenObjectIndexes() { return hiddenObjectItems(); }

}  // namespace studio
