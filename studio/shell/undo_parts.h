#pragma once
// The studio parts whose panels this program does not build yet, as undo reads and writes
// them: one accessor per part. Each reads the shell's live copy of the project (what the
// panels would have been given); a panel that comes to own its part replaces its accessor.
// UI thread only.

#include "app/records/material_override.h"
#include "app/records/scene_state.h"
#include "app/records/state_sets.h"
#include "app/records/view_look.h"
#include "app/records/viewer_light.h"
#include "app/records/viewer_material.h"

#include <cstdint>
#include <vector>

namespace studio {

// The sun-position record the Environment tab edits.
SunLocation& liveSunLocation();
// The light mix panel's light values and viewer lights.
std::vector<LightOverride>& liveLightValues();
std::vector<ViewerLight>& liveViewerLights();
// The scene states: the whole states, the active one (-1 none) and the per-category sets.
std::vector<SceneState>& liveSceneStates();
std::int32_t& liveActiveSceneState();
StateSets& liveStateSets();
// The material editor's overrides, and the viewer materials with their assignments.
std::vector<MaterialOverride>& liveMaterialOverrides();
std::vector<material_lister::ViewerMaterial>& liveViewerMaterials();
std::vector<MaterialAssignment>& liveMaterialAssignments();
// The viewport denoiser choice (0 auto, 1 DLSS Ray Reconstruction, 2 NRD) and the DLSS
// quality (-1 not set, 0..4) the render settings panel keeps for the project.
std::int32_t& liveViewportDenoiserMode();
std::int32_t& liveViewportDlssQuality();
// The per-camera look state of the cameras panel.
ActiveViewLook currentActiveViewLook();
void installActiveViewLook(const ActiveViewLook& look);
// The exposure mode "None (0 EV)": no camera options panel offers it here, so never.
bool exposureNoneSelected();
// Indexes of hidden objects: no objects tab hides any here.
std::vector<std::uint32_t> hiddenObjectIndexes();

}  // namespace studio
