#pragma once
// What the Render settings tab needs from the studio around it, as one record of callables
// the shell fills (and tests fake). A member left empty stands for a part of the studio that
// is not there: the tab then skips what it would have done with it.

#include <functional>
#include <string>

#include "app/records/camera_records.h"
#include "app/records/lighting_settings.h"
#include "platform/wl/window.h"

namespace render_settings {

// The shell's own settings the tab edits in place (null members: not there).
struct ShellSettings {
    bool* viewportVsync = nullptr;
    bool* finalDenoiser = nullptr;
    bool* viewportDenoiser = nullptr;
    bool* nrdUpscalerFsr = nullptr;
    int* nrdPerformanceMode = nullptr;
};

struct Host {
    // The studio's main window: parent of the panel, owner of its menus and dialogs.
    std::function<wl::WindowHandle()> shellWindow;
    std::function<wl::Font()> uiFont;
    std::function<LightingSettings*()> lighting;
    std::function<ShellSettings()> shellSettings;
    std::function<void(const std::string&)> setStatus;
    // A high-quality render or the render queue runs.
    std::function<bool()> renderBusy;
    // The render queue panel's Samples field (0 when none).
    std::function<wl::WindowHandle()> queueSamplesField;
    // The shell's numeric row of a lighting word (0 when none).
    std::function<wl::WindowHandle(int word)> sharedRow;
    // The viewport bar's "Stop sampling after" row (0 when none).
    std::function<wl::WindowHandle()> sampleLimitRow;
    // The bar's Denoiser (540) and Upscaling (545) buttons.
    std::function<wl::WindowHandle()> denoiserButton;
    std::function<wl::WindowHandle()> upscalingButton;
    // Shows the Render settings side tab.
    std::function<void()> showRenderSettingsTab;
    // The tab is the shown left tab and the ordinary page is shown.
    std::function<bool()> panelShown;
    std::function<bool()> highQualityPage;
    // The live camera (null when none).
    std::function<const CameraState*()> camera;
};

Host& host();

// Conveniences over the host; each does nothing (or answers false / 0) when its member is empty.
LightingSettings* lighting();
ShellSettings shellSettings();
wl::WindowHandle shellWindow();
void setStatus(const std::string& text);
bool renderBusy();

}  // namespace render_settings
