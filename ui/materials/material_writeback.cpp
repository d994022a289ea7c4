/*
 * Sends the editor's unapplied overrides to the linked host, registers the layers that live
 * additions bring, and loads a material edit file onto the selected material. Apply books its
 * messages in the shared hostSync and sends them through the sender the pump installed; the host's
 * answers are read later by the pump. Loading a file sends nothing by itself: it changes the
 * studio override.
 */
#include "ui/materials/material_writeback.h"

#include <algorithm>
#include <cstdlib>
#include <exception>

#include "app/process/log_stream.h"
#include "ui/materials/material_edit_file.h"
#include "ui/materials/material_editor_controls.h"
#include "ui/materials/material_editor_host.h"
#include "ui/materials/material_editor_refresh.h"
#include "ui/materials/material_editor_state.h"
#include "ui/materials/material_file_dialog.h"
#include "ui/materials/material_override_access.h"
#include "ui/materials/material_overrides.h"
#include "ui/materials/viewer_materials.h"
#include "ui/shell_services.h"
#include "ui/themed_dialog/themed_message_box.h"

namespace materials {

namespace {

void materialWritebackStatus(const std::string& text) {
    if (const auto& set = materialEditorHost().setStatus) set(text);
}

}  // namespace

void applyMaterialChanges() {
    MaterialEditorState& e = materialEditor();
    MaterialWritebackState& w = materialWriteback();
    if (!e.linked || !w.sender) {
        materialWritebackStatus("Apply needs a Live Link connection to 3ds Max or Blender.");
        return;
    }
    const std::string host = writebackHostName();
    const MaterialEditorHost& h = materialEditorHost();
    if (h.lockedToHost && h.lockedToHost()) {
        materialWritebackStatus("Materials are locked to " + host + " (Live Link lock): Detach first.");
        return;
    }
    // makeMaterialEdits books the edits as it builds them, so unbook needs this copy of the
    // earlier state for the messages that never went out.
    const MaterialHostSync before = e.hostSync;
    const std::vector<HostMessage> messages = e.hostSync.makeMaterialEdits(e.overrides, surfaceInfoForLayer, rawName);
    if (messages.empty()) {
        materialWritebackStatus("Nothing to apply: the materials here match " + host + ".");
    } else {
        // A local copy keeps the callable alive should w.sender be replaced during a send.
        const HostSender sender = w.sender;
        std::size_t sent = 0;
        std::string error;
        // Stops at the first failure, with sent as the number that went through: if the third of
        // five messages throws, sent is 2 and indexes 2 to 4 are unbooked below.
        for (; sent < messages.size(); ++sent) {
            try {
                sender(messages[sent].id, messages[sent].text);
            } catch (const std::exception& failure) {
                error = failure.what();
                break;
            }
            log_stream::writeLine("MATERIAL WRITEBACK QUEUED id=" + std::to_string(messages[sent].id) + " " +
                                  log_stream::escapeValue(messages[sent].text));
        }
        // What the host never got stays a change to apply.
        for (std::size_t i = sent; i < messages.size(); ++i) e.hostSync.unbook(messages[i], before);
        log_stream::Line("MATERIAL APPLY queued").field("materials", sent).write();
        if (!error.empty()) {
            materialWritebackStatus("Material write-back: Write-back failed: " + error);
        } else {
            w.line = "Applying " + std::to_string(sent) + " material change(s) to " + host + " (one undo step there)...";
            // An empty lineHost keeps the pump from replacing this line with the linked
            // explanation.
            w.lineHost.clear();
            materialWritebackStatus(w.line);
        }
    }
    // Stored here so that the pump's next pass compares against the count after this Apply.
    w.changeCount = countMaterialChangesToApply();
    refreshMaterialEditorControls();
}

// Unset and empty both mean on; "0" and "0x" turn it off, while "false" leaves it on.
bool liveMaterialLayersOn(const char* value) { return !(value && value[0] == '0'); }

bool liveMaterialLayersOn() {
    static const bool on = liveMaterialLayersOn(std::getenv("HALCYTE_LIVE_MATERIAL_LAYERS"));
    return on;
}

void addLiveMaterialLayers(const std::vector<std::pair<std::string, std::uint32_t>>& layers) {
    if (!liveMaterialLayersOn()) return;
    MaterialEditorState& e = materialEditor();
    std::size_t added = 0;
    for (const auto& [name, layer] : layers) {
        // With 12 scene materials, layers 0 to 12 are passed over and 13 is taken unless it is a
        // viewer material.
        if (layer == 0 || layer <= e.sceneMaterialCount || isViewerMaterialLayer(layer)) continue;
        // Only a layer not yet in the set counts as added; a repeated one can still bring a newer
        // name.
        if (e.liveLayers.insert(layer).second) ++added;
        if (!name.empty()) e.materialMap[layer] = name;
    }
    if (added == 0) return;
    refreshSceneMaterialList();
    if (isSelectedMaterialEditable()) refreshMaterialEditorControls();
    log_stream::Line("MATERIALS LIVE LAYERS").field("added", added).field("live", e.liveLayers.size()).write();
}

void applyMaterialFileToSelection() {
    const MaterialEditorState& e = materialEditor();
    const std::uint32_t layer = e.selectedLayer;
    if (layer == 0 || (layer > e.sceneMaterialCount && !e.liveLayers.contains(layer))) return;
    const wl::WindowHandle owner = studioShellWindow();
    MaterialOverride o = currentMaterialOverride();
    const std::optional<std::filesystem::path> path = chooseMaterialFile(owner, false, o.name.substr(0, o.name.find('@')));
    if (!path) return;
    MaterialEditFile file;
    // Reading comes before any change to the override, so a file that cannot be read leaves the
    // material as it was.
    try {
        file = readMaterialEditFile(*path);
    } catch (const std::exception& error) {
        log_stream::Line("MATERIAL FILE refused").text("reason", error.what()).write();
        themedMessageBox(owner, error.what(), "Halcyte Material", wl::MB_OK | wl::MB_ICONERROR);
        return;
    }
    // Just these four values come from the file; o keeps everything else it held.
    o.tint = file.tint;
    o.overrideRoughness = file.roughnessOverride;
    o.roughness = file.roughness;
    o.normalStrength = file.normalStrength;
    storeMaterialOverride(o, false);
    std::string text = "Halcyte Material applied: " + file.name;
    if (file.hostLayerCount > 0)
        text += " (base material only; its " + std::to_string(file.hostLayerCount) + " layer(s) stay in 3ds Max)";
    materialWritebackStatus(text);
}

}  // namespace materials
