// A click in the viewport answered by the renderer: the material picker, the ordinary
// Ctrl+click selection, and the focus pick's selection of the hit material.
#include <chrono>
#include <cstdio>
#include <string>

#include "app/process/log_stream.h"
#include "ui/materials/material_editor_host.h"
#include "ui/materials/material_editor_panel.h"
#include "ui/materials/material_editor_state.h"
#include "ui/materials/scene_material_names.h"

namespace materials {

namespace {

// Compared with both the instance and the layer of an answer; in either one it means that no
// surface was hit.
constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// The time means something only once a click has been armed.
struct PickClick {
    bool armed = false;
    std::chrono::steady_clock::time_point at{};
};

PickClick& pickClick() {
    static PickClick p;
    return p;
}

void materialPickStatus(const std::string& text) {
    if (materialEditorHost().setStatus) materialEditorHost().setStatus(text);
}

// A layer without an entry in the name table is named by its number, for example "material 7".
std::string pickedName(std::uint32_t layer) {
    const auto& names = materialEditor().materialMap;
    const auto it = names.find(layer);
    if (it != names.end()) return sceneMaterialDisplayName(it->second, {}, "");
    return "material " + std::to_string(layer);
}

}  // namespace

void armMaterialPickClick() {
    pickClick().armed = true;
    pickClick().at = std::chrono::steady_clock::now();
}

bool materialPickClickPending() { return pickClick().armed; }

// An armed pick that hits nothing or the default material returns early and leaves the selected
// layer and current surface as they were. An ordinary selection skips those checks, so a miss
// there clears the selection.
void handleViewerSelection(const ViewerSelection& sel, const MaterialSurfaceInfo& surface) {
    MaterialEditorState& e = materialEditor();
    const MaterialEditorHost& h = materialEditorHost();
    const bool picker = pickClick().armed;
    // Disarmed before the early returns, so one armed click claims one answer. The time stays for
    // the measurement at the end.
    pickClick().armed = false;
    log_stream::Line("VIEWER SELECTION")
        .field("instance", sel.instance)
        .field("material", sel.layer)
        .field("picker", picker ? 1 : 0)
        .write();
    // The next edit may belong to another layer, so it must start its own history step.
    e.gestureContinues = false;
    if (picker) {
        if (sel.instance == kNone || sel.layer == kNone) {
            materialPickStatus("Material picker: no surface there (sky / background).");
            refreshMaterialEditorIfOpen();
            return;
        }
        if (sel.layer == 0) {
            // Tool 2 is the number tested further down to tell whether picking is still active.
            if (h.setActiveTool) h.setActiveTool(2);
            materialPickStatus("This surface uses the default material (its source material was not exported): pick another surface, "
                   "Esc stops.");
            log_stream::Line("MATERIAL PICK default-material").field("instance", sel.instance).write();
            return;
        }
    }
    const std::uint32_t previous = e.selectedLayer;
    // A miss becomes layer 0, which storeMaterialOverride refuses to edit.
    e.selectedLayer = sel.layer == kNone ? 0 : sel.layer;
    e.currentSurface = surface;
    // Layer 0 gets no stored surface, as it stands for no editable material.
    if (e.selectedLayer != 0) storeLayerSurface(e.selectedLayer, surface);
    if (!picker) {
        if (h.stopSelectionFlash) h.stopSelectionFlash();
        if (h.objectPicked) h.objectPicked(sel.instance);
    }
    // Host material queries come with writing edits back; nothing is queued without a link.
    (void)previous;
    // Runs after the layer and surface are both set, so the controls don't show a mix of old and
    // new.
    refreshMaterialEditorControls(false);
    if (!picker) return;
    if (h.flashSelection) h.flashSelection();
    const std::string name = pickedName(sel.layer);
    const bool still = h.activeTool && h.activeTool() == 2;
    materialPickStatus("Picked " + name + (still ? " (still picking: Esc stops)." : "."));
    log_stream::Line("MATERIAL PICK").field("layer", sel.layer).field("instance", sel.instance).text("name", name).write();
    if (h.showMaterialsTab) h.showMaterialsTab();
    // Counts from the arming of the click, so it includes the renderer's answer, the control
    // refresh and the tab switch.
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - pickClick().at).count();
    log_stream::Line("MATERIAL PICK TIMING").field("click_to_panel_ms", ms).write();
}

}  // namespace materials
