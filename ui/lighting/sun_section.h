#pragma once
// The Sun and Moon section: the sun position mode (Manual or Geolocation, 141), the city
// presets (142), the sun readout under the location rows, the sun colour mode (1886) and the
// invisible sun disc (7031).

#include <string>

namespace environment_tab {

inline constexpr const char* kSunBelowHorizon = "Sun is below the horizon at this time; held at 1\xC2\xB0 altitude.";

// Refreshes the location preset button and, in Geolocation mode, places the sun from the
// live sun location and writes the readout; false when the sun is below the horizon (true in
// Manual mode).
bool refreshSunReadout();
// The live sun position mode: true while the sun follows place, date and time.
bool sunFromGeolocation();
void setSunFromGeolocation(bool on);

int sunPositionCommand();
int locationPresetCommand();
int sunColourCommand();
int sunDiscCommand();

// Step 3 of the tab's refresh (position texts, enabled states, visibility) and the sun
// colour and disc texts of step 6.
void refreshSunPositionTexts();
void refreshSunColourTexts();

}  // namespace environment_tab
