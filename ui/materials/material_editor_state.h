#pragma once
// What the material editor shows: the scene's material map (layer to export name), the
// studio's material overrides and the selected layer. UI thread only.

#include "app/records/material_override.h"
#include "app/records/studio_project.h"
#include "ui/materials/material_audit.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace materials {

struct MaterialEditorState {
    std::map<std::uint32_t, std::string> materialMap;
    std::vector<MaterialOverride> overrides;
    std::uint32_t selectedLayer = 0;  // 0: no material selected
};

// The editor's state for the live project: its overrides and its scene's material map,
// nothing selected.
MaterialEditorState materialEditorState(const StudioProject& live);

}  // namespace materials
