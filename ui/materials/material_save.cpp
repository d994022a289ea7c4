/*
 * Writes the current override of the selected scene or live material to a material edit file
 * chosen in a dialog. Success goes to the host's status callback, a failure to an error box.
 */
#include "ui/materials/material_save.h"

#include <algorithm>
#include <exception>

#include "platform/os/utf8_text.h"
#include "ui/materials/material_edit_file.h"
#include "ui/materials/material_editor_host.h"
#include "ui/materials/material_editor_state.h"
#include "ui/materials/material_file_dialog.h"
#include "ui/materials/material_overrides.h"
#include "ui/shell_services.h"
#include "ui/themed_dialog/themed_message_box.h"

namespace materials {

void saveSelectedMaterialFile() {
    const MaterialEditorState& e = materialEditor();
    const std::uint32_t layer = e.selectedLayer;
    // A viewer material is exported from the lister, not from here.
    if (layer == 0 || (layer > e.sceneMaterialCount && !e.liveLayers.contains(layer))) return;
    // The copy is taken before the dialog opens, so the file gets the values of that moment.
    const MaterialOverride o = currentMaterialOverride();
    // Cuts the name at its first '@': "Oak@3" offers "Oak", and a name without one stays whole
    // because find then returns npos.
    const std::string defaultName = o.name.substr(0, o.name.find('@'));
    const wl::WindowHandle owner = studioShellWindow();
    const std::optional<std::filesystem::path> path = chooseMaterialFile(owner, true, defaultName);
    if (!path) return;
    MaterialEditFile file;
    file.name = utf8_text::cutUtf16(path->stem().string(), 128);
    file.tint = o.tint;
    file.roughnessOverride = o.overrideRoughness;
    // Both numbers are limited on the way out: a roughness of 0.01 is written as 0.04.
    file.roughness = std::clamp(o.roughness, 0.04f, 1.0f);
    file.normalStrength = std::clamp(o.normalStrength, 0.0f, 10.0f);
    file.sourceMaterial = o.name;
    try {
        writeMaterialEditFile(*path, file);
        if (const auto& status = materialEditorHost().setStatus)
            status("Halcyte Material saved: " + path->filename().string());
    } catch (const std::exception& error) {
        themedMessageBox(owner, error.what(), "Halcyte Material", wl::MB_OK | wl::MB_ICONERROR);
    }
}

}  // namespace materials
