#pragma once
// The Render settings tab: one rollout panel with the Rendering, Materials, Render quality,
// Caustics and Viewport sampling sections, the command handler the shell offers every
// command to, and the label refresh of the panel and of the viewport bar's denoiser,
// upscaling and quality buttons. It edits settings; it draws nothing and never renders.

#include <string>

#include "app/records/studio_project.h"
#include "denoise/idle_denoise.h"
#include "platform/wl/window.h"

namespace render_settings {

// viewer.ini readings of the idle denoise keys and of the presentation mode.
bool readIdleDenoise(const std::string& text);
int readIdleDenoiseDelay(const std::string& text);
int readIdleDenoiseQuality(const std::string& text);
bool compositedPresentationEnabled();

// The idle denoise record, loaded from viewer.ini the first time only.
void loadIdleDenoiseSettings();
std::string idleDenoiseRowText();
std::string idleDenoiseDelayText();
std::string idleDenoiseQualityText();

void buildRenderSettingsRendering(const StudioProject& project);
// 0 not this panel's id, 1 handled (refresh all labels), 2 handled, nothing more.
int handleRenderSettingsCommand(int id);
void refreshRenderSettingsLabels();
// The tab's commands that reach it while the render queue runs: those that change what a
// running render uses are then ignored there but still handled; the others act.
bool passesRenderLock(int id);
// Places the panel in the left side area of a W x H DIP client; shown only on the Render
// settings tab of the ordinary page.
void layoutRenderSettingsPanel(int widthDips, int heightDips);
void showRenderSettingsPanelForTab();
// Forgets the panel and its rows (the shell's teardown; the windows go with the shell).
void resetRenderSettingsPanel();
wl::WindowHandle renderSettingsPanelWindow();
// Tests: the idle denoise record is read again at the next load.
void forgetIdleDenoiseLoadForTests();

}  // namespace render_settings
