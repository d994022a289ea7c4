#pragma once
// What the lighting presets need from the studio around them, as one record of callables
// the shell fills (and tests fake). A member left empty stands for a part of the studio
// that is not there: the presets then do without it.

#include <filesystem>
#include <functional>
#include <string>

#include "app/records/lighting_settings.h"
#include "app/records/view_look.h"

struct LightingPresetHost {
    // The live settings and sun location; null when there is none.
    std::function<LightingSettings*()> lighting;
    std::function<SunLocation*()> sunLocation;
    std::function<void(const std::string&)> setStatus;
    // Hands a folder to the desktop's opener; false when it could not.
    std::function<bool(const std::string& target)> openWithDesktop;
    // The studio takes the sun and sky over from a linked host; true when the environment
    // source changed. Empty: nothing to take.
    std::function<bool(const std::string& reason)> takeEnvironmentFromHost;
    // Places the sun from the sun location and refreshes the readout. Empty: the presets
    // place the sun themselves.
    std::function<void()> refreshSunReadout;
    std::function<bool()> autoExposureEnabled;
    // The per-user settings folder (the presets live in its "Lighting presets"); empty
    // when there is none. Empty member: storage's settings folder.
    std::function<std::filesystem::path()> settingsFolder;
    // The desktop trash the preset files go to. Empty member: the home trash.
    std::function<std::filesystem::path()> trashFolder;
};

LightingPresetHost& lightingPresetHost();
