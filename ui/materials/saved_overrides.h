#pragma once
// A project's saved material overrides matched to the open scene by material name, and the
// installation of a project's materials when a scene is opened or switched. UI thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "app/records/material_override.h"
#include "app/records/studio_project.h"

namespace materials {

// Matches a saved list to the open scene: by exact name, else by the one scene name of the
// same exporter base, else by viewer material (set aside while no renderer is bound). Throws
// "A saved material could not be found in this scene" or "Saved material layers do not match
// this scene".
std::vector<MaterialOverride> resolveSavedMaterialOverrides(const std::vector<MaterialOverride>& saved);

// Starts the editor over for a freshly opened or switched scene of `materialCount` layers and
// takes the project's viewer materials, assignments and overrides. Saved overrides that do not
// match the scene are dropped (the renderer's too); the sentence goes to the status line and
// the log.
void installProjectMaterials(const StudioProject& project, std::uint32_t materialCount);

}  // namespace materials
