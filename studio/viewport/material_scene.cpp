#include "studio/viewport/material_scene.h"

#include "renderer/renderer.h"
#include "studio/tools/sample_limit_idle.h"
#include "ui/cameras/card_thumbnails.h"
#include "ui/materials/material_lister.h"
#include "ui/materials/viewer_materials.h"

void bindMaterialScene(Renderer& renderer) {
    Renderer* r = &renderer;
    materials::MaterialSceneAccess a;
    a.firstViewerLayer = [r] { return r->viewerLayerBase(); };
    a.installViewerLayers = [r](const std::vector<ViewerMaterialLayer>& layers) { r->setViewerMaterials(layers); };
    // The active card shows the assignments: its thumbnail is taken again.
    a.applyAssignments = [r](const std::vector<LayerReassignment>& list) {
        ViewerAssignmentReport report = r->applyViewerAssignments(list);
        cameras::refreshActiveCardThumbnail();
        return report;
    };
    a.instanceMeshes = [r] { return r->instanceToMesh(); };
    a.meshLayers = [r] { return r->meshLayerLists(); };
    a.querySurface = [r](std::uint32_t layer) { return r->materialSurfaceInfo(layer); };
    // A drop asks for the instance under the pixel; the selection before it comes back after.
    static std::uint32_t selectedBeforeDrop = 0xFFFFFFFFu;
    // A viewport resting at its sample limit traces no frame, and the pick waits for one.
    a.requestDropPick = [r](int x, int y, int width, int height) {
        selectedBeforeDrop = r->frameState().selection[0];
        r->setCursorPixel(x, y, width, height);
        studio::leaveSampleLimitIdle();
    };
    // Neither restore answers with a pick report.
    a.afterDropPick = [r] {
        if (selectedBeforeDrop == 0xFFFFFFFFu)
            r->clearPick();
        else
            r->selectInstances(selectedBeforeDrop, 1);
        return false;
    };
    materials::resetViewerMaterials(std::move(a));
    materials::forgetListerScene();
}

void unbindMaterialScene() { materials::unbindViewerMaterials(); }
