#pragma once
// The Atmosphere section: volumetric fog and its three ready-made looks, which depend on the
// scene's bounds, the fog box, aerial perspective (3300 .. 3308) and the section's texts.

#include "app/records/lighting_settings.h"

namespace environment_tab {

inline constexpr int kMorningMist = 3304, kHaze = 3305, kLightShafts = 3306;

// Applies a fog look (any id but 3304 and 3305 is Light shafts); with `showStatus` says so in
// the status line and the log.
void applyFogPreset(LightingSettings& settings, int command, bool showStatus);
// 0 with the fog off, 1 .. 3 for the look the fog words equal, -1 for Custom.
int fogPresetIndex(const LightingSettings& settings);
// The fog box limits the fog: its maximum exceeds its minimum on all three axes.
bool fogBoxLimits(const LightingSettings& settings);

int atmosphereCommand(int id);
// Step 8 of the tab's refresh.
void refreshAtmosphereTexts();

}  // namespace environment_tab
