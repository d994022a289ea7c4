#pragma once
// The post-processing and colour-correction panel of the side panel's "Color correction"
// tab: thirteen sections that edit the exposure, tone mapping, lens effects, LUT, curves,
// hue / saturation / lightness, colour balance, mixer, white balance, bloom and glare words
// of the live lighting settings in place.

#include <memory>
#include <vector>

#include "platform/wl/window.h"
#include "ui/rollout_panel.h"

namespace post_panel {

struct PostPanelControls {
    std::unique_ptr<RolloutPanel> panel;
    wl::WindowHandle lookButton = 0, autoExposureButton = 0, gammaRow = 0, filmicButton = 0, tonemapButton = 0;
    wl::WindowHandle loadLutButton = 0, clearLutButton = 0, lutInputButton = 0, channelButton = 0, curveEditor = 0;
    wl::WindowHandle bandButton = 0, whiteBalanceButton = 0, pickerButton = 0, bloomButton = 0, bloomModeButton = 0;
    wl::WindowHandle glareButton = 0, glareModeButton = 0, obstacleButton = 0, loadDirtButton = 0, clearDirtButton = 0;
    wl::WindowHandle whiteBalanceTemperatureRow = 0, whiteBalanceTintRow = 0;
    std::vector<wl::WindowHandle> bloomControls, glareControls, streakOnlyControls, streakCountControls, apertureControls,
        lensControls, lensDirtControls, lutControls, lensEffectRows, bandRows, gradeRows;
    int mixerBand = 0;
    bool enabled = true;  // colour correction is on
};

PostPanelControls& postPanel();

// Builds the panel under the shell window (after the shell's shared lighting rows exist);
// a panel that exists is replaced. Throws the kit's exceptions.
void buildPostPanel();
// Forgets the panel (the shell's teardown; the windows go with the shell).
void resetPostPanel();
// Places the panel in the left side area of a W x H DIP client; shown on the left
// "Color correction" tab of the ordinary page.
void layoutPostPanel(int widthDips, int heightDips);
void showPostPanelForTab();
// Opens the Lens effects section (when closed) and scrolls it into view.
void openPostLensEffects();
// Brings the panel's texts and enabled states in line with the live settings.
void refreshPostPanelLabels();
// Colour correction switched on or off: off disables the whole panel.
void setPostPanelEnabled(bool enabled);
// Points the three band rows at a mixer band (0 Red … 7 Magenta).
void setMixerBand(int band);
wl::WindowHandle postPanelWindow();

// One link of the shell's command chain: 0 not this panel's id, 1 handled, 2 nothing changed.
int handlePostPanelCommand(int id);
int handlePostModeCommand(int id);

}  // namespace post_panel
