#include "ui/materials/material_editor_state.h"

#include "ui/materials/material_audit.h"
#include "ui/materials/material_editor_host.h"
#include "ui/materials/material_lister.h"  // circle: the scene material list is the lister, which refreshes the editor

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <iterator>

namespace materials {

MaterialEditorState& materialEditor() {
    static MaterialEditorState state;
    return state;
}

MaterialEditorHost& materialEditorHost() {
    static MaterialEditorHost host;
    return host;
}

MaterialEditorState materialEditorState(const StudioProject& live) {
    MaterialEditorState state;
    for (auto& [layer, name] : readMaterialAudit(live.scenePath)) state.materialMap.emplace(layer, std::move(name));
    state.overrides = live.materials;
    return state;
}

void storeLayerSurface(std::uint32_t layer, const MaterialSurfaceInfo& surface) {
    MaterialEditorState& e = materialEditor();
    MaterialSurfaceInfo stored = surface;
    // The audit knows which layers take their colour from a bitmap, unless the live layer
    // info made the colour a known constant.
    if (const auto map = e.mapNames.find(layer); map != e.mapNames.end() && !stored.hasBaseColour)
        stored.fromLiveBitmap = !map->second.empty();
    e.surfaces[layer] = stored;
    if (layer == e.selectedLayer) e.currentSurface = stored;
    // A layer first seen while linked: the host holds what the renderer reports.
    if (e.linked && !e.hostSync.baselines.contains(layer)) e.hostSync.storeBaseline(layer, stored);
}

void onLayerSurfaceQueried(std::uint32_t layer, const MaterialSurfaceInfo& surface) {
    storeLayerSurface(layer, surface);
    refreshMaterialEditorControls();
}

void requestMaterialLayerQuery(std::uint32_t layer) {
    if (materialEditorHost().postLayerQuery) materialEditorHost().postLayerQuery(layer);
}

void pushMaterialEditHistory() {
    MaterialEditorState& e = materialEditor();
    e.history.push_back(e.overrides);
    if (e.history.size() > kMaterialEditHistoryLimit) e.history.erase(e.history.begin());
    e.redo.clear();
}

namespace {
void (*g_refresher)(bool) = nullptr;
}  // namespace

void setMaterialEditorRefresher(void (*refresh)(bool)) { g_refresher = refresh; }

void refreshMaterialEditorControls(bool gestureStep) {
    if (g_refresher) g_refresher(gestureStep);
}

void refreshSceneMaterialList() {
    materialLister().sceneEntries.clear();
    refreshListerIfOpen();
}

}  // namespace materials
