#pragma once
// The project's material edits carried onto a batch render: its studio-made materials become
// layers of the loaded scene before the renderer is built, then the renderer takes those
// layers, the clay word and the project's material overrides.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/records/studio_project.h"
#include "renderer/viewer_material_rows.h"

class Asset;
class Renderer;

namespace batch {

struct ProjectMaterials {
    std::vector<ViewerMaterialLayer> layers;
    std::uint32_t firstViewerLayer = 0;
};

// The "surface_maps" block of a material audit: material name -> layer (later names win).
std::map<std::string, std::uint32_t> readSurfaceMaps(const std::filesystem::path& auditPath);

// Appends one layer per viewer material of the project to the asset (nothing without any).
ProjectMaterials prepareProjectMaterials(const StudioProject& project, Asset& asset);

// The prepared layers, the clay word ("CLAY flags=") and the project's overrides, those named
// after a viewer material moved onto its layer.
void applyProjectMaterials(Renderer& renderer, const StudioProject& project, const ProjectMaterials& materials);

}  // namespace batch
