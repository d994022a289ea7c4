#pragma once
// The materials made in the studio (viewer materials): the list the project and undo keep,
// the list installed in the running renderer (entry i is layer F + i, F the first viewer
// layer; entries are never removed while a scene stays open, so layers stay stable), the
// user's material assignments, the overrides that wait for their viewer material's layer,
// and the name and layer lookups the materials panels share. UI thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/records/material_override.h"
#include "app/records/studio_project.h"
#include "app/records/viewer_material.h"
#include "ui/materials/material_scene_access.h"

namespace materials {

struct ViewerMaterialsSnapshot {
    std::vector<material_lister::ViewerMaterial> materials;
    std::vector<MaterialAssignment> assignments;
};

struct ViewerMaterialRegistry {
    std::vector<material_lister::ViewerMaterial> savedMaterials;
    std::vector<material_lister::ViewerMaterial> installedMaterials;
    std::vector<MaterialAssignment> assignments;
    std::vector<MaterialOverride> deferredOverrides;
    std::optional<MaterialSceneAccess> callbacks;  // absent before the first scene
    ClayOptions clay;
};

ViewerMaterialRegistry& viewerMaterials();

// The first viewer layer F: the renderer's answer once bound, else N + 1.
std::uint32_t firstViewerLayer();
// The identifying name of a layer: a viewer material's, the scene's raw name, else
// "Material <layer>".
std::string listerMaterialName(std::uint32_t layer);
// A viewer material, else the first scene layer of that exact name, else "Material <digits>";
// 0 when the name resolves nowhere.
std::uint32_t materialLayerByName(const std::string& name);
// An installed viewer material of that exact name, only while a renderer is bound; else 0.
std::uint32_t viewerLayerByName(const std::string& name);
bool isViewerMaterialLayer(std::uint32_t layer);
bool isMaterialNameTaken(const std::string& name);

// Hands the installed list to the renderer; false when nothing can take it or it refused
// (the status line then says why).
bool installViewerMaterialLayers();
// Appends the saved materials the installed list lacks and installs again when any was.
bool addMissingViewerMaterials();
// Resolves the assignments against the open scene and applies them in the renderer; false
// when no renderer is bound or it refused them.
bool applyMaterialAssignments(const std::vector<MaterialAssignment>& assignments);
// The same, with the renderer's refusal written to `error` and, when given, its report to `report`.
bool applyMaterialAssignments(const std::vector<MaterialAssignment>& assignments, std::string* error,
                              ViewerAssignmentReport* report = nullptr);
// How many of the assignments name an object or a material the open scene does not know
// (they are kept in the list but move no face).
std::uint64_t unresolvedMaterialAssignments(const std::vector<MaterialAssignment>& assignments);

void applyViewerMaterialsFromProject(const StudioProject& project);
void storeViewerMaterialsIntoProject(StudioProject& project);
ViewerMaterialsSnapshot takeViewerMaterialsSnapshot();
void restoreViewerMaterials(const ViewerMaterialsSnapshot& snapshot);

// A new renderer holds the scene: its callbacks replace the old ones, the saved materials
// get layers F, F+1, ..., deferred overrides find their layers and the assignments apply.
void resetViewerMaterials(MaterialSceneAccess callbacks);
// The renderer goes: nothing is bound and nothing installed until the next reset.
void unbindViewerMaterials();
// Keeps an override that names a saved viewer material until a renderer gives it a layer;
// false once a renderer is bound or when no saved material has that name.
bool deferViewerMaterialOverride(const MaterialOverride& o);

}  // namespace materials
