#pragma once
// The one-shot requests the panels leave for the session loop; the loop takes each once per
// iteration (taking moves the content out). UI thread only.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "app/records/material_override.h"
#include "app/records/viewer_light.h"
#include "renderer/scene_build/state.h"

struct StudioUiRequests {
    std::optional<std::vector<MaterialOverride>> materialOverrides;
    std::optional<std::uint32_t> materialLayerQuery;  // the material editor asks for a layer's surface
    std::optional<WaterHints> waterHints;
    // When the last material edit was stored: the next frame logs how long it took to show.
    std::optional<std::chrono::steady_clock::time_point> materialEditTime;
    std::optional<std::vector<LightOverride>> lightOverrides;
    std::optional<std::vector<ViewerLight>> viewerLights;
    std::optional<std::filesystem::path> snapshot;          // a viewport snapshot to save
    std::optional<std::filesystem::path> selectionOutline;  // a PNG of the presented frame
    bool historySnapshot = false;                           // the render history's compare picture
};

StudioUiRequests& studioUiRequests();

// Where the render history takes its compare picture (a PNG path that lives until the call
// returns); empty until the history panel installs it.
void setHistoryCompareView(std::function<void(const std::filesystem::path&)> show);
const std::function<void(const std::filesystem::path&)>& historyCompareView();
