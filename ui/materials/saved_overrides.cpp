/*
 * Fits a project's saved overrides to the layers of the scene now open and resets the editor for
 * that scene. Installation clears the shared editor state, reads the scene's material names, takes
 * in the project's viewer materials and only then resolves the overrides, since resolving relies
 * on both. Resolving is all or nothing: one entry that fails makes the whole list fall away.
 */
#include "ui/materials/saved_overrides.h"

#include "ui/materials/scene_material_names.h"

#include <set>
#include <stdexcept>
#include <unordered_map>

#include "app/process/log_stream.h"
#include "ui/materials/material_editor_host.h"
#include "ui/materials/material_editor_state.h"
#include "ui/materials/material_audit.h"
#include "ui/materials/viewer_materials.h"

namespace materials {

namespace {

constexpr std::string_view kNotFound = "A saved material could not be found in this scene";
constexpr std::string_view kLayersMismatch = "Saved material layers do not match this scene";


// Name lookups of the scene material name table, built once per resolve.
struct SceneNames {
    std::unordered_map<std::string, std::uint32_t> firstLayer;  // name -> its lowest layer
    // exporter base -> the one name of that base, empty when two names share it
    std::unordered_map<std::string, std::string> byBase;
};

// The table is ordered by layer, so the first emplace of a name records its lowest layer.
SceneNames sceneNames(const std::map<std::uint32_t, std::string>& table) {
    SceneNames names;
    for (const auto& [layer, name] : table) {
        // A repeated name stops here; otherwise it would clash with itself and make its own base
        // look shared.
        if (!names.firstLayer.emplace(name, layer).second) continue;
        const std::string base = mtlBrdfBaseName(name);
        if (base.empty()) continue;
        const auto [it, fresh] = names.byBase.emplace(base, name);
        // An emptied entry stays in the map as a mark of ambiguity, so a third name with the same
        // base cannot claim it.
        if (!fresh) it->second.clear();
    }
    return names;
}

}  // namespace

std::vector<MaterialOverride> resolveSavedMaterialOverrides(const std::vector<MaterialOverride>& saved) {
    const MaterialEditorState& e = materialEditor();
    const SceneNames names = sceneNames(e.materialMap);
    std::set<std::uint32_t> taken;
    std::vector<MaterialOverride> resolved;
    // Taken by value because the name and layer are rewritten to those of the open scene.
    for (MaterialOverride o : saved) {
        if (!o.name.empty()) {
            std::uint32_t layer = 0;
            if (const auto exact = names.firstLayer.find(o.name); exact != names.firstLayer.end()) {
                layer = exact->second;
            } else if (const std::string base = mtlBrdfBaseName(o.name); !base.empty()) {
                if (const auto match = names.byBase.find(base); match != names.byBase.end() && !match->second.empty()) {
                    // The override takes the scene's spelling of the name, which is a key of
                    // firstLayer, so at() finds it.
                    o.name = match->second;
                    layer = names.firstLayer.at(o.name);
                }
            }
            if (layer == 0) layer = viewerLayerByName(o.name);
            if (layer == 0) {
                // A deferred override is left out of the result and does not count as a failure.
                if (deferViewerMaterialOverride(o)) continue;
                throw std::runtime_error(std::string(kNotFound));
            }
            o.layer = layer;
        }
        // An override without a name skips the lookups and is judged by its saved layer alone.
        const bool inScene = o.layer >= 1 && o.layer <= e.sceneMaterialCount;
        // Each layer may be taken once: two saved entries that resolve to layer 4 reject the list.
        if (!(inScene || isViewerMaterialLayer(o.layer)) || !taken.insert(o.layer).second)
            throw std::runtime_error(std::string(kLayersMismatch));
        resolved.push_back(std::move(o));
    }
    return resolved;
}

void installProjectMaterials(const StudioProject& project, std::uint32_t materialCount) {
    MaterialEditorState& e = materialEditor();
    const MaterialEditorHost& host = materialEditorHost();
    // What the previous scene told about its layers goes.
    e.materialMap.clear();
    e.liveLayers.clear();
    e.mapNames.clear();
    e.surfaces.clear();
    e.hostInfo.clear();
    e.queuedHostMessages.clear();
    e.hostSync.clear();
    e.currentSurface = {};
    // With this false, the pump sees a change of link on its next pass if a host is connected, and
    // builds new baselines for this scene.
    e.linked = false;
    e.editGesture = false;
    e.lastEdit.reset();
    e.selectedLayer = 0;
    e.sceneMaterialCount = materialCount;
    // emplace keeps the first name read for a layer and ignores later ones.
    for (auto& [layer, name] : readMaterialAudit(project.scenePath)) e.materialMap.emplace(layer, std::move(name));
    e.mapNames = readMaterialAuditTables(project.scenePath).mapNames;
    applyViewerMaterialsFromProject(project);
    // Emptied before resolving, which may set overrides aside here again.
    viewerMaterials().deferredOverrides.clear();
    try {
        e.overrides = resolveSavedMaterialOverrides(project.materials);
    } catch (const std::exception& error) {
        // The previous scene's list names other materials here: the scene shows and saves
        // none rather than those.
        e.overrides.clear();
        // Entries may have been deferred before the one that threw, so they go together with the
        // rest.
        viewerMaterials().deferredOverrides.clear();
        log_stream::Line("MATERIAL OVERRIDES DROPPED")
            .field("saved", static_cast<std::uint64_t>(project.materials.size()))
            .text("reason", error.what())
            .write();
        if (host.setStatus) host.setStatus(error.what());
    }
    // Posted after success and failure alike; after a failure the empty list replaces the previous
    // scene's overrides.
    if (host.postOverrides) host.postOverrides(e.overrides);
    refreshSceneMaterialList();
    refreshMaterialEditorControls();
}

}  // namespace materials
