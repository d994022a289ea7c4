#pragma once
// The project's material edits carried onto a batch render: its studio-made materials become
// layers of the loaded scene before the renderer is built, then the renderer takes those
// layers, the clay word and the project's material overrides.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/records/studio_project.h"
#include "renderer/scene_build/viewer_material_rows.h"
#include "scene/scene_objects.h"

class Asset;
class Renderer;

namespace batch {

struct ProjectMaterials {
    std::vector<ViewerMaterialLayer> layers;
    std::uint32_t firstViewerLayer = 0;
};

// The "surface_maps" block of a material audit: material name -> layer (later names win).
std::map<std::string, std::uint32_t> readSurfaceMaps(const std::filesystem::path& auditPath);

struct ResolvedAssignments {
    std::vector<LayerReassignment> reassignments;
    std::uint64_t skipped = 0;  // unknown object or material names
};

// The project's material assignments as layer moves: "*" names every instance, another key
// the instances its owner holds; a material name is a viewer material (firstViewerLayer +
// its index), else a "surface_maps" name, else unknown.
ResolvedAssignments resolveMaterialAssignments(const StudioProject& project, const SceneObjects& owners,
                                               const std::map<std::string, std::uint32_t>& surfaceMaps,
                                               std::uint32_t firstViewerLayer);

// Appends one layer per viewer material of the project to the asset and moves the faces its
// material assignments name, printing "MATERIAL ASSIGNMENTS applied= skipped= meshes= faces=
// shared_instances=" (nothing without either). `owners` is loaded when not given.
ProjectMaterials prepareProjectMaterials(const StudioProject& project, Asset& asset,
                                         const SceneObjects* owners = nullptr);

// The prepared layers, the clay word ("CLAY flags=") and the project's overrides, those named
// after a viewer material moved onto its layer.
void applyProjectMaterials(Renderer& renderer, const StudioProject& project, const ProjectMaterials& materials);

}  // namespace batch
