#pragma once
// What the material editor needs from the studio around it, as one record of callables the
// shell fills (and tests fake). An empty member stands for a part of the studio that is not
// there: the editor then goes without it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/records/material_override.h"
#include "platform/wl/window.h"
#include "app/records/studio_project.h"
#include "renderer/renderer.h"
#include "scene/scene_objects.h"

namespace materials {

struct MaterialEditorHost {
    std::function<void(const std::string&)> setStatus;
    // The one-shot request slots the session loop takes on its next iteration; a new
    // request replaces one not yet taken.
    std::function<void(std::vector<MaterialOverride>)> postOverrides;
    std::function<void(std::uint32_t)> postLayerQuery;
    std::function<void(WaterHints)> postWaterHints;
    std::function<void(std::chrono::steady_clock::time_point)> postEditTime;
    // The objects model of the open scene (owners file or one object per mesh); null when
    // there is none.
    std::function<const SceneObjects*()> sceneObjects;

    // The panel's side of the shell.
    std::function<wl::WindowHandle()> shellWindow;
    std::function<wl::Font()> uiFont;
    std::function<float()> uiScale;
    std::function<int()> activeTool;
    std::function<void(int)> setActiveTool;
    std::function<void()> focusViewport;
    std::function<bool()> lockedToHost;
    std::function<std::string()> hostName;
    std::function<void()> refreshAllLabels;
    std::function<void()> showMaterialsTab;
    std::function<void()> flashSelection;
    std::function<void()> stopSelectionFlash;
    // The Objects tab's part of an ordinary click on an instance (-1: none).
    std::function<void(std::uint32_t instance)> objectPicked;
};

MaterialEditorHost& materialEditorHost();

}  // namespace materials
