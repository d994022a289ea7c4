#pragma once
// What the materials panels may ask of the renderer of the open scene, as callables the
// session loop binds to each new renderer. A member left empty stands for something the
// renderer cannot do yet; each caller then goes without it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "renderer/renderer.h"

namespace materials {

struct MaterialSceneAccess {
    // The first layer number free for viewer materials.
    std::function<std::uint32_t()> firstViewerLayer;
    // Installs the layers as firstViewerLayer, +1, ...; throws with a sentence on failure.
    std::function<void(const std::vector<ViewerMaterialLayer>&)> installViewerLayers;
    // Applies the assignments in the renderer; refused (a sentence) before anything changes.
    std::function<ViewerAssignmentReport(const std::vector<LayerReassignment>&)> applyAssignments;
    // For every mesh, its ascending material layers; for every instance, its mesh.
    std::function<std::vector<std::vector<std::uint32_t>>()> meshLayers;
    std::function<std::vector<std::uint32_t>()> instanceMeshes;
    // What the renderer draws for a layer; may throw.
    std::function<MaterialSurfaceInfo(std::uint32_t)> querySurface;
    // Drop picking of the material lister (x, y, viewport width, height); its answer comes
    // back as a pick report.
    std::function<void(int, int, int, int)> requestDropPick;
    // Puts back the selection from before the drop; true when that restore answers with a pick
    // report of its own (an empty one), which the lister then ignores.
    std::function<bool()> afterDropPick;
};

}  // namespace materials
