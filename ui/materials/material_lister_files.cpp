// Viewer materials to and from material files, the "+ New" choices and the user library.

#include <algorithm>
#include <system_error>

#include "app/process/log_stream.h"
#include "ui/materials/color_correction.h"
#include "ui/materials/material_editor_host.h"
#include "ui/materials/material_file.h"
#include "ui/materials/material_file_dialog.h"
#include "ui/materials/material_library.h"
#include "ui/materials/material_lister.h"  // circle: the lister's operations, entries, window and commands call one another
#include "ui/materials/material_override_access.h"
#include "ui/materials/material_presets.h"
#include "ui/materials/scene_material_names.h"
#include "ui/materials/viewer_materials.h"
#include "ui/shell_services.h"
#include "ui/states/undo_brackets.h"
#include "ui/themed_dialog/themed_message_box.h"

namespace materials {

namespace {

// The text is dropped when the host offers no status callback.
void materialListerFilesStatus(const std::string& text) {
    if (const auto& set = materialEditorHost().setStatus) set(text);
}

using material_lister::ViewerMaterialKind;

std::uint8_t kindByte(ViewerMaterialKind k) { return static_cast<std::uint8_t>(k); }

}  // namespace

// Flattens a layer and its override into one self-contained viewer material. It returns nullopt
// when the surface cannot be read or is emissive; the emissive case also tells the user why.
std::optional<material_lister::ViewerMaterial> snapshotAsViewerMaterial(std::uint32_t layer) {
    material_lister::ViewerMaterial m;
    if (isViewerMaterialLayer(layer)) {
        m = viewerMaterials().installedMaterials[layer - firstViewerLayer()];
    } else {
        MaterialListerState& s = materialLister();
        auto it = s.surfaceInfo.find(layer);
        const auto& callbacks = viewerMaterials().callbacks;
        // Unlike the preview, which queues the layer, this needs the surface at once and asks for
        // it directly. The answer goes into surfaceInfo, where previews and labels find it too.
        if (it == s.surfaceInfo.end() && callbacks && callbacks->querySurface) {
            try {
                it = s.surfaceInfo.emplace(layer, callbacks->querySurface(layer)).first;
            } catch (const std::exception&) {
                // A failed query counts as "no surface", so the caller gets nullopt rather than an
                // exception.
                it = s.surfaceInfo.end();
            }
        }
        if (it == s.surfaceInfo.end()) return std::nullopt;
        const MaterialSurfaceInfo& info = it->second;
        if (info.emissive) {
            materialListerFilesStatus("Emissive materials cannot be duplicated in Halcyte (their lights need Update Scene: the full "
                   "re-export button in the 3ds Max / Blender toolbar).");
            return std::nullopt;
        }
        const std::string raw = listerMaterialName(layer);
        m.name = sceneMaterialDisplayName(raw, {}, "");
        // The parent keeps the raw scene name, while the name shown to the user is the cleaned
        // one.
        m.parent = raw;
        // Glass is tested first, so a surface flagged both glass and metal becomes glass.
        m.kind = kindByte(info.glass ? ViewerMaterialKind::Glass : info.metal ? ViewerMaterialKind::Metal
                                                                              : ViewerMaterialKind::Dielectric);
        // The single colour of a viewer material is the transmission for glass and the base colour
        // for everything else.
        const auto& c = info.glass ? info.transmission : info.baseColour;
        m.color = {c[0], c[1], c[2]};
        // Keeps roughness within 0.04 to 1 and the index of refraction within 1 to 10, the same
        // limits as for override values below; a roughness of 0 becomes 0.04.
        m.roughness = std::clamp(info.roughness, 0.04f, 1.0f);
        m.ior = std::clamp(info.ior, 1.0f, 10.0f);
    }
    // Taken before the metalness override can change the kind, so the choice between base and
    // refraction colour follows the material's original kind.
    const bool glass = m.kind == kindByte(ViewerMaterialKind::Glass);
    if (const MaterialOverride* o = overrideOf(layer)) {
        if (o->baseColor && !glass) m.color = *o->baseColor;
        // Runs after the base colour override, so the correction acts on the replaced colour.
        if (o->baseCC && !glass) {
            std::array<float, 3> c{m.color.x, m.color.y, m.color.z};
            applyColorCorrection(*o->baseCC, c);
            m.color = {c[0], c[1], c[2]};
        }
        if (o->refraction && glass) m.color = *o->refraction;
        if (o->overrideRoughness) m.roughness = std::clamp(o->roughness, 0.04f, 1.0f);
        if (o->ior) m.ior = std::clamp(*o->ior, 1.0f, 10.0f);
        if (o->metalness) {
            // From 0.5 up the kind becomes metal. Below that only a metal is turned into a
            // dielectric, so glass with a metalness of 0.2 stays glass.
            if (*o->metalness >= 0.5f)
                m.kind = kindByte(ViewerMaterialKind::Metal);
            else if (m.kind == kindByte(ViewerMaterialKind::Metal))
                m.kind = kindByte(ViewerMaterialKind::Dielectric);
        }
    }
    // Overrides and colour correction can leave the 0 to 1 range: {1.3, 0.5, -0.1} becomes {1,
    // 0.5, 0}.
    m.color = {std::clamp(m.color.x, 0.0f, 1.0f), std::clamp(m.color.y, 0.0f, 1.0f), std::clamp(m.color.z, 0.0f, 1.0f)};
    if (m.name.empty()) m.name = "Material";
    return m;
}

// A given path skips the file dialog, which is how saveMaterialToLibrary uses it. A layer that
// gives no snapshot, or a cancelled dialog, ends the export without writing.
void exportMaterial(std::uint32_t layer, const std::optional<std::filesystem::path>& chosen) {
    const std::optional<material_lister::ViewerMaterial> m = snapshotAsViewerMaterial(layer);
    if (!m) return;
    std::optional<std::filesystem::path> path = chosen;
    if (!path) path = chooseMaterialFile(studioShellWindow(), true, m->name);
    if (!path) return;
    try {
        material_lister::writeMaterialFile(*path, *m);
    } catch (const std::exception& e) {
        // Returning here keeps the "saved" status and the log line for exports that succeeded.
        themedMessageBox(studioShellWindow(), e.what(), "Export material", wl::MB_OK | wl::MB_ICONERROR);
        return;
    }
    materialListerFilesStatus("Halcyte Material saved: " + path->filename().string());
    log_stream::writeLine("MATERIAL EXPORT file=" + log_stream::escapeValue(path->string()));
}

// Reads the file and adds its material to the viewer's own. A file that cannot be read is logged
// and shown, and nothing is added.
void importMaterial(const std::filesystem::path& path, const std::string& originPrefix) {
    material_lister::ViewerMaterial m;
    std::uint32_t layers = 0;
    try {
        m = material_lister::readMaterialFile(path, &layers);
    } catch (const std::exception& e) {
        log_stream::writeLine("MATERIAL IMPORT failed: " + log_stream::escapeValue(e.what()));
        themedMessageBox(studioShellWindow(), e.what(), "Import material", wl::MB_OK | wl::MB_ICONERROR);
        return;
    }
    // The parent names a scene material at the time of export, which means nothing in the scene
    // importing it.
    m.parent.clear();
    if (!originPrefix.empty()) m.origin = originPrefix + path.filename().string();
    const std::string name = m.name;
    // A result of 0 means no material was added, so no success message follows.
    if (addMaterial(m, true) == 0) return;
    materialListerFilesStatus("Material imported: " + name +
           (layers > 0 ? " (base material only: its " + std::to_string(layers) +
                             " layer(s) are rendered from 3ds Max, not by the viewer's own materials)."
                       : std::string(" (drag it onto an object to assign it).")));
}

// An empty folder path means there is no library to save to, and the call does nothing.
void saveMaterialToLibrary(std::uint32_t layer) {
    const std::filesystem::path folder = libraryFolder();
    if (folder.empty()) return;
    std::error_code ec;
    // The error code overload does not throw. If the folder could not be made, an exception from
    // the write that follows is shown by exportMaterial.
    std::filesystem::create_directories(folder, ec);
    exportMaterial(layer, folder / libraryFileName(listerDisplayName(layer)));
}

// Commands from 1000 up pick a preset by offset, so 1002 means presets[2], and 1 duplicates the
// selected material. Any other value changes nothing but still opens and closes the undo step.
void runNewMaterialChoice(int command) {
    beginUndoStep("New material", false, 0);
    try {
        const auto presets = materialPresets();
        if (command >= 1000 && static_cast<std::size_t>(command - 1000) < presets.size()) {
            const MaterialPreset& p = presets[static_cast<std::size_t>(command - 1000)];
            if (addMaterial(presetMaterial(p), true) != 0)
                materialListerFilesStatus(std::string("New Halcyte material: ") + p.displayName +
                       ". Drag it onto an object (Alt+drag replaces a material everywhere).");
        } else if (command == 1) {
            duplicateMaterial(materialEditor().selectedLayer);
        }
    } catch (...) {
        // The step must be closed on this path too, or later edits would fall inside it; the
        // exception then carries on to the caller.
        endUndoStep();
        throw;
    }
    endUndoStep();
}

}  // namespace materials
