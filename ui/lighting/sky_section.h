#pragma once
// The Sky section's commands and texts: the environment mode (139), the physical sun & sky
// switch (1880) with the daylight balance shift that keeps the sunlit image, and the scene
// kind (6801).

#include <string>

#include "app/records/lighting_settings.h"

namespace environment_tab {

// What one change of the physical sun & sky did, for its status text.
struct PhysicalSunSkyChange {
    float shift = 0;  // EV added to the daylight balance; 0 when none
    bool modeSetToPhysical = false;
    bool turnedOffByMode = false;
};

std::string physicalSunSkyStatusText(const PhysicalSunSkyChange& change, bool on);
void showPhysicalSunSkyStatus(const PhysicalSunSkyChange& change, bool on);

// Command 1880 on the settings: turns the physical sun & sky on or off and shifts the balance.
PhysicalSunSkyChange togglePhysicalSunSky(LightingSettings& settings);

// The commands (1 handled, 2 nothing changed).
int environmentModeCommand();
int physicalSunSkyCommand();
int sceneKindCommand();

// Steps 4 and 5 of the tab's refresh, and the physical sun & sky check text of step 6.
void refreshSkyTexts();
void refreshBalanceRow();
void refreshPhysicalSunSkyText();

}  // namespace environment_tab
