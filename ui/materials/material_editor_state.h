#pragma once
// The material editor's state of the open scene: the selected layer, what the renderer
// reported per layer, the name tables of the scene's material audit, the override list with
// its own undo history, and the gesture and timing marks of the last change. One instance,
// UI thread only; the requests to the renderer go through the host's one-shot slots.

#include "app/records/material_override.h"
#include "app/records/studio_project.h"
#include "renderer/renderer.h"
#include "ui/materials/material_audit.h"
#include "ui/materials/material_host_sync.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace materials {

inline constexpr std::size_t kMaterialEditHistoryLimit = 128;

struct MaterialEditorState {
    std::map<std::uint32_t, std::string> materialMap;  // layer -> the host's raw material name
    std::vector<MaterialOverride> overrides;           // at most one per layer, in insertion order
    std::uint32_t selectedLayer = 0;                   // 0: no material selected
    // The scene's material layer count N (scene layers 1..N).
    std::uint32_t sceneMaterialCount = 0;
    std::set<std::uint32_t> liveLayers;                 // layers Live Link added after the export
    std::map<std::uint32_t, std::string> mapNames;      // layer -> base-colour bitmap ("" constant)
    MaterialSurfaceInfo currentSurface;                 // of the selected layer, as last reported
    std::map<std::uint32_t, MaterialSurfaceInfo> surfaces;
    std::set<std::uint32_t> notWater;
    std::map<std::uint32_t, HostMaterialInfo> hostInfo;
    std::vector<std::vector<MaterialOverride>> history;
    std::vector<std::vector<MaterialOverride>> redo;
    std::vector<HostMessage> queuedHostMessages;
    MaterialHostSync hostSync;
    bool linked = false;
    bool editGesture = false;      // a numeric row is being dragged
    bool gestureContinues = false; // the last store was one step of a continuing gesture
    bool colourChooserOpen = false;
    std::optional<std::chrono::steady_clock::time_point> lastEdit;
};

// The live state of the studio's open scene.
MaterialEditorState& materialEditor();

// The editor's state for the live project: its overrides and its scene's material map,
// nothing selected.
MaterialEditorState materialEditorState(const StudioProject& live);

// Records what the renderer reported for a layer (the selected one also becomes the current
// surface); a layer the audit gives a bitmap takes its has-map flag from it.
void storeLayerSurface(std::uint32_t layer, const MaterialSurfaceInfo& surface);
void onLayerSurfaceQueried(std::uint32_t layer, const MaterialSurfaceInfo& surface);
// Asks the session loop for a layer's surface (a later request replaces one not yet taken).
void requestMaterialLayerQuery(std::uint32_t layer);
// Keeps a copy of the override list before a change: the newest 128 are kept, redo empties.
void pushMaterialEditHistory();

// The panel refreshes; nothing to refresh while the editor panel and the lister are not built.
void refreshMaterialEditorControls(bool gestureStep = false);
// The panel's refresh, given by the panel while it exists.
void setMaterialEditorRefresher(void (*refresh)(bool gestureStep));
void refreshSceneMaterialList();

}  // namespace materials
