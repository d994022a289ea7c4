/*
 * Keeps the studio's own materials and the user's assignments in one registry and carries them
 * between the project, undo and the renderer. The saved list is what projects and snapshots hold;
 * the installed list mirrors the renderer, and an entry's position in it decides its layer.
 * Changes therefore append to the installed list, hand it over whole, and only then resolve
 * assignments, which look names up at those layers. Renderer calls go through optional callbacks,
 * so without a renderer the registry just holds the data until resetViewerMaterials binds one and
 * replays it.
 */
#include "ui/materials/viewer_materials.h"

#include <charconv>
#include <map>

#include "app/process/log_stream.h"
#include "batch/project_materials.h"
#include "batch/transform_overrides.h"
#include "ui/materials/material_editor_host.h"
#include "ui/materials/material_editor_state.h"

namespace materials {

namespace {

std::uint32_t sceneMaterialCount() { return materialEditor().sceneMaterialCount; }

bool installedHas(const std::string& name) {
    for (const auto& m : viewerMaterials().installedMaterials)
        if (m.name == name) return true;
    return false;
}

// The host's hook may be unset; the text is then dropped.
void setStatus(const std::string& text) {
    if (materialEditorHost().setStatus) materialEditorHost().setStatus(text);
}

}  // namespace

ViewerMaterialRegistry& viewerMaterials() {
    static ViewerMaterialRegistry registry;
    return registry;
}

std::uint32_t firstViewerLayer() {
    const ViewerMaterialRegistry& r = viewerMaterials();
    if (r.callbacks && r.callbacks->firstViewerLayer) return r.callbacks->firstViewerLayer();
    return sceneMaterialCount() + 1;
}

std::string listerMaterialName(std::uint32_t layer) {
    // The layer check comes first, so the subtraction gives a valid index: with F = 6, layer 7 is
    // entry 1.
    if (isViewerMaterialLayer(layer)) return viewerMaterials().installedMaterials[layer - firstViewerLayer()].name;
    const auto& names = materialEditor().materialMap;
    if (const auto it = names.find(layer); it != names.end()) return it->second;
    return "Material " + std::to_string(layer);
}

// Installed viewer materials are searched first, so one of them hides a scene material of the same
// name. The numbered form comes last and is not compared with the scene's layer count: "Material
// 99" gives 99 in a smaller scene too.
std::uint32_t materialLayerByName(const std::string& name) {
    const auto& installed = viewerMaterials().installedMaterials;
    for (std::size_t i = 0; i < installed.size(); ++i)
        if (installed[i].name == name) return firstViewerLayer() + static_cast<std::uint32_t>(i);
    for (const auto& [layer, sceneName] : materialEditor().materialMap)
        if (sceneName == name) return layer;
    constexpr std::string_view prefix = "Material ";
    // Searching from position 0 backwards can match only at the start, which makes this a prefix
    // test.
    if (name.rfind(prefix, 0) != 0) return 0;
    // The leading digits only; none, or a number past 32 bits, is no layer.
    const char* first = name.data() + prefix.size();
    std::uint32_t layer = 0;
    const auto [end, error] = std::from_chars(first, name.data() + name.size(), layer);
    return error == std::errc() && end != first ? layer : 0;
}

// Unlike materialLayerByName, this ignores scene names and needs the renderer's own first layer,
// so the N + 1 estimate is not used for an override.
std::uint32_t viewerLayerByName(const std::string& name) {
    const ViewerMaterialRegistry& r = viewerMaterials();
    if (!r.callbacks || !r.callbacks->firstViewerLayer) return 0;
    for (std::size_t i = 0; i < r.installedMaterials.size(); ++i)
        if (r.installedMaterials[i].name == name) return firstViewerLayer() + static_cast<std::uint32_t>(i);
    return 0;
}

bool isViewerMaterialLayer(std::uint32_t layer) {
    const std::uint32_t first = firstViewerLayer();
    // Testing the lower bound first keeps the unsigned subtraction from wrapping. With F = 6 and
    // two entries, layers 6 and 7 pass and 8 does not.
    return layer >= first && layer - first < viewerMaterials().installedMaterials.size();
}

bool isMaterialNameTaken(const std::string& name) {
    if (installedHas(name)) return true;
    // A scene material blocks both its raw name and the display name derived from it.
    for (const auto& [layer, sceneName] : materialEditor().materialMap)
        if (sceneName == name || batch::materialDisplayName(sceneName) == name) return true;
    return false;
}

bool installViewerMaterialLayers() {
    ViewerMaterialRegistry& r = viewerMaterials();
    if (!r.callbacks || !r.callbacks->installViewerLayers) return false;
    std::vector<ViewerMaterialLayer> layers;
    for (const auto& m : r.installedMaterials) {
        ViewerMaterialLayer layer;
        // A viewer material never builds on another viewer material.
        const std::uint32_t parent = m.parent.empty() ? 0 : materialLayerByName(m.parent);
        // Base 0 also results from an empty parent name or one that resolves nowhere; a parent
        // found at scene layer 3 is passed on as 3.
        layer.baseLayer = isViewerMaterialLayer(parent) ? 0 : parent;
        layer.kind = m.kind;
        layer.colour[0] = m.color.x;
        layer.colour[1] = m.color.y;
        layer.colour[2] = m.color.z;
        layer.roughness = m.roughness;
        layer.ior = m.ior;
        layers.push_back(layer);
    }
    // The renderer refuses by throwing; the message goes to the status line and the caller gets
    // false.
    try {
        r.callbacks->installViewerLayers(layers);
    } catch (const std::exception& e) {
        setStatus(std::string("Halcyte material: ") + e.what());
        return false;
    }
    return true;
}

// Appending keeps the layers already given out. With F = 6, A and B installed, and B and C saved,
// C gets layer 8 while A stays at 6. The result is also false when nothing was missing.
bool addMissingViewerMaterials() {
    ViewerMaterialRegistry& r = viewerMaterials();
    bool appended = false;
    for (const auto& m : r.savedMaterials)
        if (!installedHas(m.name)) {
            r.installedMaterials.push_back(m);
            appended = true;
        }
    return appended && installViewerMaterialLayers();
}

bool applyMaterialAssignments(const std::vector<MaterialAssignment>& assignments) {
    return applyMaterialAssignments(assignments, nullptr);
}

namespace {

// The batch render's resolver, with this scene's lookups: installed viewer materials at their
// layers, then the first scene layer of each name.
batch::ResolvedAssignments resolveForOpenScene(const std::vector<MaterialAssignment>& assignments) {
    // A missing hook or a null result is replaced by an empty object set, so the resolver has
    // something to read.
    const SceneObjects* owners = materialEditorHost().sceneObjects ? materialEditorHost().sceneObjects() : nullptr;
    const SceneObjects none;
    StudioProject names;
    // The resolver gets the installed list, not the saved one, because viewer layers follow
    // installed positions.
    names.viewerMaterials = viewerMaterials().installedMaterials;
    names.materialAssignments = assignments;
    std::map<std::string, std::uint32_t> sceneLayers;
    // emplace ignores a name that is already there, so duplicates keep the first layer met.
    for (const auto& [layer, name] : materialEditor().materialMap) sceneLayers.emplace(name, layer);
    return batch::resolveMaterialAssignments(names, owners ? *owners : none, sceneLayers, firstViewerLayer());
}

}  // namespace

std::uint64_t unresolvedMaterialAssignments(const std::vector<MaterialAssignment>& assignments) {
    // Runs the full resolution and uses only its count; nothing reaches the renderer.
    return resolveForOpenScene(assignments).skipped;
}

bool applyMaterialAssignments(const std::vector<MaterialAssignment>& assignments, std::string* error,
                              ViewerAssignmentReport* report) {
    ViewerMaterialRegistry& r = viewerMaterials();
    // Without a renderer only an empty list is in place.
    if (!r.callbacks || !r.callbacks->applyAssignments) return assignments.empty();
    const batch::ResolvedAssignments resolved = resolveForOpenScene(assignments);
    // Skipped assignments are only logged; those that did resolve are still applied.
    if (resolved.skipped > 0)
        log_stream::writeLine("MATERIAL ASSIGN skipped=" + std::to_string(resolved.skipped) + " (unknown objects / materials)");
    // The report is written only on success and the error only on a refusal. The early return
    // without a renderer writes neither.
    try {
        const ViewerAssignmentReport applied = r.callbacks->applyAssignments(resolved.reassignments);
        if (report) *report = applied;
    } catch (const std::exception& e) {
        log_stream::writeLine("MATERIAL ASSIGN refused: " + log_stream::escapeValue(e.what()));
        if (error) *error = e.what();
        return false;
    }
    return true;
}

void applyViewerMaterialsFromProject(const StudioProject& project) {
    ViewerMaterialRegistry& r = viewerMaterials();
    r.savedMaterials = project.viewerMaterials;
    // Materials are installed before the assignments are applied, since an assignment to a viewer
    // material needs its layer. With no renderer bound, the assignments wait in the registry for
    // resetViewerMaterials.
    addMissingViewerMaterials();
    r.assignments = project.materialAssignments;
    r.clay = project.clay;
    if (r.callbacks && r.callbacks->applyAssignments) applyMaterialAssignments(r.assignments);
}

void storeViewerMaterialsIntoProject(StudioProject& project) {
    const ViewerMaterialRegistry& r = viewerMaterials();
    // Takes the saved list, so a material that is merely still installed does not enter the
    // project.
    project.viewerMaterials = r.savedMaterials;
    project.materialAssignments = r.assignments;
    project.clay = r.clay;
}

ViewerMaterialsSnapshot takeViewerMaterialsSnapshot() {
    return {viewerMaterials().savedMaterials, viewerMaterials().assignments};
}

void restoreViewerMaterials(const ViewerMaterialsSnapshot& snapshot) {
    ViewerMaterialRegistry& r = viewerMaterials();
    // A material the snapshot brings back keeps the layer it was installed at.
    bool appended = false;
    for (const auto& m : snapshot.materials)
        if (!installedHas(m.name)) {
            r.installedMaterials.push_back(m);
            appended = true;
        }
    // New layers have to exist before the snapshot's assignments are resolved below.
    if (appended) installViewerMaterialLayers();
    r.savedMaterials = snapshot.materials;
    // Equal lists skip the renderer. Otherwise the registry takes the snapshot's list only once
    // the renderer has accepted it, and a refusal leaves the previous assignments in place.
    if (snapshot.assignments != r.assignments) {
        if (applyMaterialAssignments(snapshot.assignments))
            r.assignments = snapshot.assignments;
        else
            setStatus("The material assignments could not be restored.");
    }
    refreshMaterialEditorControls();
}

void resetViewerMaterials(MaterialSceneAccess callbacks) {
    ViewerMaterialRegistry& r = viewerMaterials();
    r.callbacks = std::move(callbacks);
    // The old entries were layers of the previous renderer. Clearing them lets the saved materials
    // be numbered again from F, without gaps left by removed ones.
    r.installedMaterials.clear();
    if (!r.callbacks->firstViewerLayer) return;
    addMissingViewerMaterials();
    // Overrides read before the scene had its viewer layers find them now.
    if (!r.deferredOverrides.empty()) {
        std::vector<MaterialOverride>& list = materialEditor().overrides;
        // Works on a copy, because the layer is filled in here. An override whose name has no
        // layer is dropped, and one already in the list for that layer wins over the deferred one.
        for (MaterialOverride o : r.deferredOverrides) {
            const std::uint32_t layer = viewerLayerByName(o.name);
            if (layer == 0) continue;
            o.layer = layer;
            bool present = false;
            for (const MaterialOverride& existing : list) present = present || existing.layer == layer;
            if (!present) list.push_back(std::move(o));
        }
        r.deferredOverrides.clear();
        if (materialEditorHost().postOverrides) materialEditorHost().postOverrides(list);
    }
    // Comes last because the assignments resolve against the layers installed above.
    if (!r.assignments.empty()) applyMaterialAssignments(r.assignments);
}

// Saved materials, assignments and deferred overrides stay, ready for the next reset.
void unbindViewerMaterials() {
    ViewerMaterialRegistry& r = viewerMaterials();
    r.callbacks.reset();
    r.installedMaterials.clear();
}

bool deferViewerMaterialOverride(const MaterialOverride& o) {
    ViewerMaterialRegistry& r = viewerMaterials();
    if (r.callbacks && r.callbacks->firstViewerLayer) return false;
    // Two overrides for the same name are both kept here; at the reset the first one takes the
    // layer and the second finds it occupied.
    for (const auto& m : r.savedMaterials)
        if (m.name == o.name) {
            r.deferredOverrides.push_back(o);
            return true;
        }
    return false;
}

}  // namespace materials
