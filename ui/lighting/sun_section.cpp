/*
 * Keeps the sun's place and mode, the lighting settings and the section's controls in step. The
 * commands change the shared sun location or the settings and return 1, or 2 when nothing changed
 * or a record is missing. In Geolocation mode refreshSunReadout carries the location through the
 * solar calculation into the azimuth and elevation settings and then into the readout, so the mode
 * flag has to be set before that call.
 */
#include "ui/lighting/sun_section.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/process/log_stream.h"
#include "app/process/sun_region.h"
#include "platform/wl/menu.h"
#include "renderer/sky/solar.h"
#include "ui/lighting/environment_controls.h"
#include "ui/lighting/environment_host.h"
#include "ui/lighting/scene_kind.h"
#include "ui/owner_buttons.h"
#include "ui/themed_menu.h"

namespace environment_tab {

namespace lw = lighting::word;

namespace {

// A city whose group matches none of these names gets no menu row, so the spelling must agree with
// the city table.
constexpr const char* kRegions[6] = {"Asia", "Middle East and Africa", "Europe", "North America",
                                     "Central and South America", "Oceania"};

// The chosen city index from the pending popup choice or the regions menu; -1 for none.
int chooseCity(int current) {
    // A pending choice is used up once: it is copied and reset to -1 through the reference, so the
    // next call opens the menu again.
    if (int& pending = pendingPopupChoice(); pending != -1) {
        const int chosen = pending;
        pending = -1;
        return chosen;
    }
    const auto cities = regionCityTable();
    wl::MenuHandle menu = wl::createPopupMenu();
    if (!menu) return -1;
    for (const char* region : kRegions) {
        wl::MenuHandle sub = wl::createPopupMenu();
        bool holdsCurrent = false;
        for (std::size_t i = 0; i < cities.size(); ++i) {
            if (std::string_view(cities[i].group) != region) continue;
            const bool isCurrent = static_cast<int>(i) == current;
            holdsCurrent = holdsCurrent || isCurrent;
            // Ids are the city index plus one, because 0 means that nothing was chosen: city 0
            // gets id 1, and the return below takes the one off again.
            wl::appendMenu(sub, wl::MF_STRING | (isCurrent ? wl::MF_CHECKED : 0u), i + 1, cities[i].city);
        }
        wl::appendMenu(menu, wl::MF_POPUP | (holdsCurrent ? wl::MF_CHECKED : 0u), reinterpret_cast<std::uintptr_t>(sub), region);
    }
    wl::Rect r{};
    wl::getWindowRect(environmentPanel().locationButton, r);
    const std::uint32_t command = themedTrackPopupMenu(menu, wl::TPM_RETURNCMD, r.left, r.bottom, 0, shellWindow());
    wl::destroyMenu(menu);
    if (command < 1 || command > cities.size()) return -1;
    return static_cast<int>(command) - 1;
}

void refreshLocationButton() {
    const SunLocation* location = sunLocation();
    EnvironmentPanelControls& c = environmentPanel();
    if (!location || !c.locationButton) return;
    const std::string label = locationPresetLabel(location->latitude, location->longitude);
    std::string shown = wl::getWindowText(c.locationButton);
    if (shown.size() > 160) shown.resize(160);
    if (shown != label) wl::setWindowText(c.locationButton, label);
}

}  // namespace

bool sunFromGeolocation() {
    const SunLocation* location = sunLocation();
    return location && location->geolocation;
}

// Sets the flag alone; the sun moves at the next refreshSunReadout.
void setSunFromGeolocation(bool on) {
    if (SunLocation* location = sunLocation()) location->geolocation = on;
}

bool refreshSunReadout() {
    refreshLocationButton();
    const SunLocation* location = sunLocation();
    LightingSettings* s = lighting();
    // Manual mode and missing records count as above the horizon, so callers show no warning for
    // them.
    if (!location || !location->geolocation || !s) return true;
    // The settings get the scene azimuth and an elevation held to 1..89, while the readout prints
    // the unclamped elevation and the azimuth from north. A sun at -5 degrees is stored as 1 and
    // shown as -5.00 with the below horizon note.
    const sky::SolarAngles sun = sky::solarPosition(sky::solarQueryFor(*location));
    (*s)[lw::sunAzimuth] = static_cast<float>(sun.sceneAzimuth);
    (*s)[lw::sunElevation] = std::clamp(static_cast<float>(sun.elevation), 1.0f, 89.0f);
    EnvironmentPanelControls& c = environmentPanel();
    if (c.readout) {
        char text[200];
        std::snprintf(text, sizeof text, "Elevation %.2f\xC2\xB0  \xC2\xB7  Azimuth %.2f\xC2\xB0 (from north)%s", sun.elevation,
                      sun.azimuth, sun.aboveHorizon ? "" : "  \xC2\xB7  below horizon");
        setWindowTextIfChanged(c.readout, text);
    }
    repaint(c.azimuthRow);
    repaint(c.elevationRow);
    return sun.aboveHorizon;
}

int sunPositionCommand() {
    SunLocation* location = sunLocation();
    if (!location) return 2;
    const int current = location->geolocation ? 1 : 0;
    const int chosen = showPopupMenuUnderButton(shellWindow(), environmentPanel().sunPositionButton, {"Manual", "Geolocation"}, current, 0);
    if (chosen < 0 || chosen == current) return 2;
    // The flag goes first because the refresh reads it. On a change to Manual the refresh leaves
    // azimuth and elevation at their last values.
    location->geolocation = chosen == 1;
    if (!refreshSunReadout()) setStatus(kSunBelowHorizon);
    return 1;
}

int locationPresetCommand() {
    SunLocation* location = sunLocation();
    if (!location) return 2;
    const int chosen = chooseCity(cityIndexForLocation(location->latitude, location->longitude));
    const auto cities = regionCityTable();
    if (chosen < 0 || chosen >= static_cast<int>(cities.size())) return 2;
    const RegionCity& city = cities[static_cast<std::size_t>(chosen)];
    location->latitude = static_cast<float>(city.latitude);
    location->longitude = static_cast<float>(city.longitude);
    location->timeZone = static_cast<float>(city.utcOffsetHours);
    EnvironmentPanelControls& c = environmentPanel();
    if (c.locationButton) setWindowTextIfChanged(c.locationButton, locationPresetLabel(location->latitude, location->longitude).c_str());
    log_stream::Line("SUN LOCATION PRESET").field("index", chosen).write();
    repaintAll(c.locationRows);
    // In Manual mode this leaves the sun where it is; the new place takes effect once Geolocation
    // is chosen.
    refreshSunReadout();
    return 1;
}

// Steps the colour mode round 0, 1, 2: from 2, (2 + 1) % 3 gives 0.
int sunColourCommand() {
    LightingSettings* s = lighting();
    if (!s) return 2;
    (*s)[lw::sunColorMode] = static_cast<float>((wholeWord((*s)[lw::sunColorMode], 2) + 1) % 3);
    return 1;
}

// The setting is a float read with a 0.5 threshold, the same one refreshSunColourTexts uses, so
// 0.7 counts as on and becomes 0.
int sunDiscCommand() {
    LightingSettings* s = lighting();
    if (!s) return 2;
    (*s)[lw::sunDiscInvisible] = (*s)[lw::sunDiscInvisible] >= 0.5f ? 0.0f : 1.0f;
    return 1;
}

void refreshSunPositionTexts() {
    EnvironmentPanelControls& c = environmentPanel();
    const bool geolocation = sunFromGeolocation();
    if (c.sunPositionButton)
        setWindowTextIfChanged(c.sunPositionButton, geolocation ? "Sun position:  Geolocation  \xE2\x96\xBE" : "Sun position:  Manual  \xE2\x96\xBE");
    // A copy, so that adding the button doesn't change the panel's own list of rows.
    std::vector<wl::WindowHandle> followers = c.locationRows;
    followers.push_back(c.locationButton);
    for (wl::WindowHandle w : followers) {
        if (!w) continue;
        setControlShown(w, geolocation);
        enableControl(w, geolocation);
    }
    setControlShown(c.readout, geolocation);
    for (wl::WindowHandle w : {c.azimuthRow, c.elevationRow}) {
        if (!w) continue;
        setControlShown(w, !geolocation);
        enableControl(w, !geolocation);
    }
}

void refreshSunColourTexts() {
    const LightingSettings* s = lighting();
    EnvironmentPanelControls& c = environmentPanel();
    if (!s) return;
    if (c.discButton) setWindowTextIfChanged(c.discButton, checkText((*s)[lw::sunDiscInvisible] >= 0.5f, "Invisible sun disc").c_str());
    // The order follows the mode values 0, 1 and 2, since the mode is the index.
    static const char* const kColour[3] = {"Sun color:  Filter  \xE2\x96\xB8", "Sun color:  Direct  \xE2\x96\xB8",
                                           "Sun color:  Override  \xE2\x96\xB8"};
    if (c.sunColourButton) setWindowTextIfChanged(c.sunColourButton, kColour[wholeWord((*s)[lw::sunColorMode], 2)]);
}

}  // namespace environment_tab
