// The lister's operations on viewer materials and assignments: adding, assigning (also to
// the Ctrl+clicked object), duplicating, deleting, making unique, removing assignments,
// selecting the objects of a material and asking the host to convert a scene material.

#include <algorithm>
#include <nlohmann/json.hpp>

#include "app/process/log_stream.h"
#include "batch/material_assignments.h"
#include "ui/materials/material_editor_host.h"
#include "ui/materials/material_editor_refresh.h"
#include "ui/materials/material_editor_state.h"
#include "ui/materials/material_file.h"
#include "ui/materials/material_lister.h"  // circle: the lister's operations, entries, window and commands call one another
#include "ui/materials/material_override_access.h"
#include "ui/materials/scene_material_names.h"
#include "ui/materials/viewer_materials.h"
#include "ui/objects/objects_selection.h"
#include "ui/states/undo_brackets.h"

namespace materials {

namespace {

void materialListerCommandsStatus(const std::string& text) {
    if (const auto& set = materialEditorHost().setStatus) set(text);
}

// Null when the host has no getter or the getter returns none, so every caller tests it.
const SceneObjects* sceneObjects() {
    return materialEditorHost().sceneObjects ? materialEditorHost().sceneObjects() : nullptr;
}

void repaintLister() {
    if (materialLister().window) wl::invalidateRect(materialLister().window, nullptr, false);
}

}  // namespace

MaterialListerState& materialLister() {
    static MaterialListerState state;
    return state;
}

MaterialListerHost& materialListerHost() {
    static MaterialListerHost host;
    return host;
}

// A viewer material shows its name as it stands, while a scene material's name first goes through
// sceneMaterialDisplayName.
std::string listerDisplayName(std::uint32_t layer) {
    if (isViewerMaterialLayer(layer)) return listerMaterialName(layer);
    return sceneMaterialDisplayName(listerMaterialName(layer), {}, "");
}

// Returns the new material's layer, or 0 when no unique name could be made or the layers could not
// be installed. Callers rely on 0 meaning that nothing was added.
std::uint32_t addMaterial(const material_lister::ViewerMaterial& material, bool select) {
    ViewerMaterialRegistry& r = viewerMaterials();
    material_lister::ViewerMaterial m = material;
    try {
        // Assignments refer to materials by name, so two materials with one name could not be told
        // apart.
        m.name = material_lister::makeUniqueMaterialName(m, isMaterialNameTaken);
    } catch (const std::exception& e) {
        materialListerCommandsStatus(e.what());
        return 0;
    }
    // The install call takes no argument, so the new entry must be in the registry first. If it
    // fails, both lists drop the entry again and stay in step.
    r.installedMaterials.push_back(m);
    r.savedMaterials.push_back(m);
    if (!installViewerMaterialLayers()) {
        r.installedMaterials.pop_back();
        r.savedMaterials.pop_back();
        return 0;
    }
    // A viewer layer is the first viewer layer plus the index in installedMaterials: with a first
    // layer of 40 and three installed, the new one is 42.
    const std::uint32_t layer = firstViewerLayer() + static_cast<std::uint32_t>(r.installedMaterials.size() - 1);
    log_stream::writeLine("MATERIAL CREATE name=" + log_stream::escapeValue(m.name) + " layer=" + std::to_string(layer) +
                          " origin=" + log_stream::escapeValue(m.origin));
    rebuildListerEntries();
    if (select) selectListerMaterial(layer);
    repaintLister();
    return layer;
}

// Applies the list without storing it in the registry, which is left to the caller. With report
// false nothing reaches the status line.
bool applyMaterialAssignmentsReported(const std::vector<MaterialAssignment>& list, bool report) {
    std::string error;
    ViewerAssignmentReport applied;
    const bool ok = applyMaterialAssignments(list, &error, &applied);
    // Set on failure as well, so the usage counts are not taken as current after an attempt.
    materialLister().countsStale = true;
    if (!ok && report && !error.empty()) materialListerCommandsStatus("Material assignment: " + error);
    const std::uint64_t n = applied.sharedInstances;
    if (ok && report && n > 0)
        materialListerCommandsStatus("Material assigned. " + std::to_string(n) + " instanced cop" + (n == 1 ? "y shares" : "ies share") +
               " this geometry and changed too.");
    return ok;
}

void installMaterialAssignments(const std::vector<MaterialAssignment>& list) {
    ViewerMaterialRegistry& r = viewerMaterials();
    // An equal list is not applied again.
    if (list == r.assignments) return;
    if (applyMaterialAssignmentsReported(list, true)) r.assignments = list;
    refreshListerIfOpen();
}

// Changes a copy of the list and stores it only once the scene has taken it, so the registry never
// holds a list that failed to apply. False means that source and target are the same or that the
// list failed.
bool performAssignment(const MaterialAssignment& a, const std::string& action) {
    if (a.from == a.to) return false;
    ViewerMaterialRegistry& r = viewerMaterials();
    std::vector<MaterialAssignment> list = r.assignments;
    material_lister::insertMaterialAssignment(list, a);
    if (!applyMaterialAssignmentsReported(list, true)) {
        // Puts the stored assignments back after the failed attempt, silently, so the message
        // about the first error stays on the status line.
        applyMaterialAssignmentsReported(r.assignments, false);
        return false;
    }
    r.assignments = list;
    const std::uint32_t fromLayer = materialLayerByName(a.from), toLayer = materialLayerByName(a.to);
    // The part of the key from '@' on is left out of the message: "Chair@12" reads "on Chair", and
    // a key without '@' is shown whole.
    const std::string scope = a.object == "*" ? std::string("everywhere") : "on " + a.object.substr(0, a.object.find('@'));
    // An assignment the scene cannot resolve stays in the list (a later scene may know its
    // names) but changes nothing now, and the status line must not claim otherwise.
    if (unresolvedMaterialAssignments({a}) > 0)
        materialListerCommandsStatus(action + ": " + listerDisplayName(toLayer) + " was not applied " + scope +
               " (this scene does not know that object or " + listerDisplayName(fromLayer) + ").");
    else
        materialListerCommandsStatus(action + ": " + listerDisplayName(toLayer) + " replaces " + listerDisplayName(fromLayer) + " " + scope +
               (materialLister().linked ? " (written to the host as one undo step)."
                                        : " (a Halcyte assignment, saved with the project)."));
    log_stream::writeLine("MATERIAL ASSIGN object=" + log_stream::escapeValue(a.object) +
                          " from=" + log_stream::escapeValue(a.from) + " to=" + log_stream::escapeValue(a.to) +
                          " total=" + std::to_string(r.assignments.size()));
    // An object that the scene does not know, or a missing scene, goes on with empty ranges.
    queueAssignmentWriteBack(a, objectInstanceRanges(a).value_or(std::vector<InstanceRange>{}), fromLayer, toLayer);
    if (toLayer != materialEditor().selectedLayer) selectListerMaterial(toLayer);
    rebuildListerEntries();
    repaintLister();
    return true;
}

// Leads from the picked instance to its item and that item's key. Empty when nothing is picked,
// there is no scene or the instance belongs to no item.
std::string pickedObjectKey() {
    const MaterialListerState& s = materialLister();
    const SceneObjects* objects = sceneObjects();
    if (s.pickedInstance == kNoInstance || !objects) return {};
    const int item = objects->itemOfInstance(s.pickedInstance);
    return item < 0 ? std::string() : objects->items[static_cast<std::size_t>(item)].key;
}

void assignToPickedObject(std::uint32_t layer) {
    const std::string key = pickedObjectKey();
    // Both parts of the pick are needed: the key names the object, and the material under the
    // click becomes the assignment's source.
    if (key.empty() || materialLister().pickedMaterial == 0) {
        materialListerCommandsStatus("Ctrl+click an object in the viewport first (or drag the material onto it).");
        return;
    }
    // Only the clicked material is named as the source, so other materials on the same object are
    // not part of this assignment.
    performAssignment({key, listerMaterialName(materialLister().pickedMaterial), listerMaterialName(layer)},
                      "Assign material");
}

// Returns 0 when the layer gives no snapshot. The name with " copy" is only a proposal, as
// addMaterial may change it to keep names unique.
std::uint32_t duplicateMaterial(std::uint32_t layer) {
    std::optional<material_lister::ViewerMaterial> copy = snapshotAsViewerMaterial(layer);
    if (!copy) return 0;
    copy->name += " copy";
    copy->origin = "duplicate";
    return addMaterial(*copy, true);
}

void deleteViewerMaterial(std::uint32_t layer) {
    if (!isViewerMaterialLayer(layer)) return;
    ViewerMaterialRegistry& r = viewerMaterials();
    const std::string name = listerMaterialName(layer);
    // The name must appear in no assignment, neither as source nor as target, or the list would
    // refer to a material that is gone.
    for (const MaterialAssignment& a : r.assignments)
        if (a.from == name || a.to == name) {
            materialListerCommandsStatus("Delete: " + name + " is assigned to objects (remove its assignments first).");
            return;
        }
    // Only the saved list loses the material. installedMaterials keeps its entry because layers
    // are counted by index there: taking out the second of three would move the third from layer
    // 42 to 41.
    std::erase_if(r.savedMaterials, [&name](const auto& m) { return m.name == name; });
    // Overrides are bound to the layer number, so they go with the material and the rest is
    // published again.
    std::erase_if(materialEditor().overrides, [layer](const MaterialOverride& o) { return o.layer == layer; });
    publishOverrides();
    if (materialEditor().selectedLayer == layer) materialEditor().selectedLayer = 0;
    materialListerCommandsStatus("Halcyte material deleted: " + name);
    rebuildListerEntries();
    refreshMaterialEditorControls();
    repaintLister();
}

// Only queues the request: the message goes to the outbox, and the name is kept under the
// request's id so that the host's answer can be matched to it.
void convertToHostMaterial(std::uint32_t layer) {
    MaterialListerState& s = materialLister();
    if (!s.linked || layer == 0 || isViewerMaterialLayer(layer)) {
        materialListerCommandsStatus("Convert to Halcyte Material needs a Live Link connection to 3ds Max.");
        return;
    }
    const std::uint64_t id = s.nextRequestId++;
    const std::string name = listerDisplayName(layer);
    // The replace handler swaps invalid UTF-8 in a name for a substitute character; the default
    // handler would throw. The indent of -1 keeps the message on one line.
    const std::string text =
        nlohmann::json{{"id", id}, {"kind", "materialConvert"}, {"layer", layer}, {"name", name}}.dump(
            -1, ' ', false, nlohmann::json::error_handler_t::replace);
    s.listerOutbox.push_back({id, text});
    s.pendingConverts[id] = name;
    log_stream::writeLine("MATERIAL CONVERT QUEUED id=" + std::to_string(id) + " " + log_stream::escapeValue(text));
    materialListerCommandsStatus("Converting " + name + " to a Halcyte Material in 3ds Max...");
}

bool convertOffered(std::uint32_t layer, const std::string& hostDisplayName) {
    return layer != 0 && !isViewerMaterialLayer(layer) && materialLister().linked && hostDisplayName == "3ds Max";
}

void makeMaterialUnique(std::uint32_t layer) {
    const std::string key = pickedObjectKey();
    // The picked object must have been clicked on this very material, as the new assignment
    // replaces it on that object.
    if (key.empty() || materialLister().pickedMaterial != layer) {
        materialListerCommandsStatus("Make unique: Ctrl+click an object that uses this material first.");
        return;
    }
    // The bracket makes the copy and its assignment one undo step. It has to be closed on an
    // exception too, or later edits would fall into the same step.
    beginUndoStep("Make material unique", false, 0);
    try {
        // A copy that could not be made returns 0, and nothing is assigned.
        if (const std::uint32_t copy = duplicateMaterial(layer))
            performAssignment({key, listerMaterialName(layer), listerMaterialName(copy)}, "Make unique");
    } catch (...) {
        endUndoStep();
        throw;
    }
    endUndoStep();
}

void removeAssignmentsOf(std::uint32_t layer) {
    ViewerMaterialRegistry& r = viewerMaterials();
    const std::string name = listerMaterialName(layer);
    std::vector<MaterialAssignment> list = r.assignments;
    // Only assignments that lead to this material go; those that replace it with another one stay.
    const std::size_t removed = std::erase_if(list, [&name](const MaterialAssignment& a) { return a.to == name; });
    if (removed == 0) {
        materialListerCommandsStatus("No Halcyte assignment uses " + listerDisplayName(layer) + ".");
        return;
    }
    // The registry takes the shorter list only if the scene accepted it.
    if (applyMaterialAssignmentsReported(list, true)) {
        r.assignments = list;
        materialListerCommandsStatus("Assignments of " + listerDisplayName(layer) + " removed: the objects show the host material again.");
    }
    rebuildListerEntries();
    repaintLister();
}

// Goes from item to instance ranges, from instance to mesh and from mesh to its layers, and
// returns the indices of the items in ascending order. The result is empty without a scene or
// without the callbacks that deliver the two tables.
std::vector<std::uint32_t> objectsUsingLayer(std::uint32_t layer) {
    std::vector<std::uint32_t> out;
    const SceneObjects* objects = sceneObjects();
    const auto& callbacks = viewerMaterials().callbacks;
    if (!objects || !callbacks || !callbacks->meshLayers || !callbacks->instanceMeshes) return out;
    const std::vector<std::vector<std::uint32_t>> meshLayers = callbacks->meshLayers();
    const std::vector<std::uint32_t> instanceMeshes = callbacks->instanceMeshes();
    for (std::size_t item = 0; item < objects->items.size(); ++item) {
        bool uses = false;
        for (const InstanceRange& range : objects->items[item].ranges) {
            // The end is computed in 64 bits: a first of 0xFFFFFFF0 with a count of 32 would wrap
            // to 16 in 32 bits and the loop would not run. The search stops at the first hit.
            for (std::uint64_t i = range.first; !uses && i < std::uint64_t(range.first) + range.count; ++i) {
                // Instances only go up from here, so the rest of the range lies outside the table
                // too; an unknown mesh below skips just its own instance.
                if (i >= instanceMeshes.size()) break;
                const std::uint32_t mesh = instanceMeshes[i];
                if (mesh >= meshLayers.size()) continue;
                // The binary search needs each mesh's layers in ascending order, which the
                // meshLayers callback has to provide.
                uses = std::binary_search(meshLayers[mesh].begin(), meshLayers[mesh].end(), layer);
            }
            if (uses) break;
        }
        if (uses) out.push_back(static_cast<std::uint32_t>(item));
    }
    return out;
}

// No value means that there is no scene or that it does not know the object, which differs from a
// known object with no ranges.
std::optional<std::vector<InstanceRange>> objectInstanceRanges(const MaterialAssignment& a) {
    const SceneObjects* objects = sceneObjects();
    if (!objects) return std::nullopt;
    const int item = objects->findItem(a.object);
    if (item < 0) return std::nullopt;
    return objects->instanceRanges({static_cast<std::uint32_t>(item)});
}

void selectObjectsUsing(std::uint32_t layer) {
    const std::vector<std::uint32_t> items = objectsUsingLayer(layer);
    const std::string name = listerDisplayName(layer);
    if (items.empty()) {
        materialListerCommandsStatus("No object uses " + name + ".");
        return;
    }
    // The selection is made before the Objects tab is brought up, and without a tab hook it still
    // takes effect.
    selectObjectItems(items, std::to_string(items.size()) + " objects using " + name);
    if (const auto& show = materialListerHost().showObjectsTab) show();
    materialListerCommandsStatus("Selected " + std::to_string(items.size()) + (items.size() == 1 ? " object" : " objects") + " using " + name +
           " (Objects tab).");
    log_stream::writeLine("MATERIAL SELECT OBJECTS layer=" + std::to_string(layer) +
                          " items=" + std::to_string(items.size()));
}

}  // namespace materials
