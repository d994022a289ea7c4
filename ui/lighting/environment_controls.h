#pragma once
// The Environment tab's controls: the rollout panel, the handle of every control a command or
// a refresh touches, and the ordered row lists enabled, hidden and repainted as groups. One
// record per studio shell; a handle of 0 is a control that does not exist.

#include <memory>
#include <vector>

#include "platform/wl/window.h"
#include "ui/rollout_panel.h"

struct EnvironmentPanelControls {
    std::unique_ptr<RolloutPanel> panel;

    // Sky.
    wl::WindowHandle modeButton = 0, turbidityRow = 0, albedoRow = 0, skyColourButton = 0, physicalButton = 0,
                     balanceRow = 0, sceneButton = 0;
    // Sun and Moon.
    wl::WindowHandle sunPositionButton = 0, azimuthRow = 0, elevationRow = 0, locationButton = 0, readout = 0,
                     sunColourButton = 0, discButton = 0;
    // Clouds.
    wl::WindowHandle cloudsButton = 0, cloudStyleButton = 0, cloudTypeRow = 0, newVarietyButton = 0,
                     cloudShadowButton = 0, keepClearButton = 0, cloudsHint = 0;
    // Atmosphere.
    wl::WindowHandle fogButton = 0, fogPresetButton = 0, fogColourButton = 0, multipleButton = 0, limitButton = 0,
                     aerialButton = 0, atmosphereHint = 0;
    // Background override.
    wl::WindowHandle overrideButton = 0, backgroundTypeButton = 0, backgroundColourButton = 0, loadButton = 0,
                     clearButton = 0, fitButton = 0, flipHorizontalButton = 0, flipVerticalButton = 0,
                     backgroundIntensityRow = 0;

    // Latitude .. North offset; every row of the Clouds section; Visibility, Anisotropy,
    // Height, Height falloff, Start distance, Scene lights in fog; Aerial visibility, Haze
    // height, Inscattered light; Offset X, Offset Y, Scale.
    std::vector<wl::WindowHandle> locationRows, cloudRows, fogRows, aerialRows, backgroundRows;

    // The float the "Type (stratus .. cumulus)" row edits: the type packed into the cloud
    // shadows word.
    float cloudTypeValue = 1.0f;

    // Section indexes of the panel, in the order they were added.
    std::size_t stateSection = 0, skySection = 0, sunSection = 0, cloudsSection = 0, atmosphereSection = 0,
                ambientSection = 0, backgroundSection = 0;
};

namespace environment_tab {

EnvironmentPanelControls& environmentPanel();

// Shows or hides a control in its section (the section closes up around a hidden one).
void setControlShown(wl::WindowHandle control, bool shown);
// Enables a control and repaints it.
void enableControl(wl::WindowHandle control, bool enabled);
void repaint(wl::WindowHandle control);
void repaintAll(const std::vector<wl::WindowHandle>& rows);
// "[x] " or "[ ] " followed by the text.
std::string checkText(bool on, const char* text);

}  // namespace environment_tab
