#include "ui/materials/material_editor_state.h"

#include "ui/materials/material_audit.h"

namespace materials {

MaterialEditorState materialEditorState(const StudioProject& live) {
    MaterialEditorState state;
    for (auto& [layer, name] : readMaterialAudit(live.scenePath)) state.materialMap.emplace(layer, std::move(name));
    state.overrides = live.materials;
    return state;
}

}  // namespace materials
