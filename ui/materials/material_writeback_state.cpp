/*
 * Holds the one write-back state shared by the pump, Apply and the editor's controls, and derives
 * the host name, the linked text and the number of materials to apply from it. The count is worked
 * out afresh from the overrides on each call, not read from changeCount.
 */
#include "ui/materials/material_writeback_state.h"

#include "ui/materials/material_editor_controls.h"
#include "ui/materials/material_editor_host.h"
#include "ui/materials/material_editor_state.h"
#include "ui/materials/material_overrides.h"
#include "ui/materials/viewer_materials.h"

namespace materials {

MaterialWritebackState& materialWriteback() {
    static MaterialWritebackState state;
    return state;
}

std::string writebackHostName() {
    const std::string& remembered = materialWriteback().hostName;
    // A reported name wins over the host callback; if both are empty, the texts read "the host".
    if (!remembered.empty()) return remembered;
    const MaterialEditorHost& h = materialEditorHost();
    const std::string current = h.hostName ? h.hostName() : std::string();
    return current.empty() ? std::string("the host") : current;
}

std::string linkedWritebackText() {
    const std::string host = writebackHostName();
    return "Linked to " + host + ": edits stay Halcyte changes until Apply to " + host +
           " writes them all to the source materials as one " + host + " undo step. The scene file is never saved.";
}

std::size_t countMaterialChangesToApply() {
    const MaterialEditorState& e = materialEditor();
    if (!e.linked) return 0;
    std::size_t count = 0;
    for (const MaterialOverride& o : e.overrides) {
        if (isViewerMaterialLayer(o.layer) || !o.isEdited()) continue;
        const MaterialSurfaceInfo* s = surfaceInfoForLayer(o.layer);
        // A material without a known surface cannot be compared, so it counts as changed. Of three
        // edited ones, with no surface, no unapplied bits and some bits, two count.
        if (!s || e.hostSync.unappliedBits(o.layer, &o, *s) != 0) ++count;
    }
    return count;
}

bool applyButtonAccented(int id) {
    if (id != 6280 || !materialEditorPanel().hostApply) return false;
    const MaterialEditorHost& h = materialEditorHost();
    if (h.lockedToHost && h.lockedToHost()) return false;
    return countMaterialChangesToApply() > 0;
}

}  // namespace materials
