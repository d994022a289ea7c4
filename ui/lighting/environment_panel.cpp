/*
 * Builds the tab's sections of controls, routes their command ids and keeps their texts in step
 * with the live settings. Numeric rows get the address of the value they edit, so a build needs
 * the live records first, while buttons act through handleEnvironmentCommand. State lives in the
 * one record from environmentPanel(), whose panel is null before a build and after a reset. Some
 * rows belong to the shell and are only lent to the panel, so a rebuild hands them back before the
 * old panel is destroyed.
 */
#include "ui/lighting/environment_panel.h"

#include <algorithm>
#include <string>

#include "app/process/sun_region.h"
#include "ui/cameras/camera_look_commands.h"
#include "ui/lighting/atmosphere_section.h"
#include "ui/lighting/background_section.h"
#include "ui/lighting/clouds_section.h"
#include "ui/lighting/colour_buttons.h"
#include "ui/lighting/environment_controls.h"
#include "ui/lighting/environment_host.h"
#include "ui/lighting/environment_source.h"
#include "ui/lighting/hdri_rows.h"
#include "ui/lighting/lighting_preset_section.h"
#include "ui/lighting/scene_kind.h"
#include "ui/lighting/sky_section.h"
#include "ui/lighting/sun_section.h"
#include "ui/numeric_row.h"
#include "ui/owner_buttons.h"
#include "ui/states/tab_state_row.h"

namespace environment_tab {

namespace lw = lighting::word;

namespace {

// The words of the shell's shared rows the tab attaches.
constexpr int kSharedWords[] = {lw::environmentIntensity, lw::environmentRotation, lw::sunIntensity, lw::sunAzimuth,
                                lw::sunElevation,         lw::sunRadius,           lw::temperature,  lw::indirectStrength,
                                lw::backgroundIntensity};

wl::WindowHandle sharedRow(int word) {
    const EnvironmentHost& h = environmentHost();
    return h.sharedRow ? h.sharedRow(word) : 0;
}

// Adds the controls of one section in order.
class SectionBuilder {
public:
    // Keeps a reference to the panel, so a builder must not outlive it; the build functions use
    // one as a local.
    SectionBuilder(RolloutPanel& panel, std::size_t section) : panel_(panel), section_(section) {}

    wl::WindowHandle button(int id, const char* text, const char* tooltip = nullptr) {
        wl::WindowHandle b = createChildControl("BUTTON", text, 0, 0, 0, 300, 32, id);
        attach(b, 32);
        if (tooltip) setTooltip(b, tooltip);
        return b;
    }
    wl::WindowHandle text(int height) {
        wl::WindowHandle t = createChildControl("STATIC", "", 0, 0, 0, 300, height, 0);
        attach(t, height);
        return t;
    }
    // The row is given the address of value, so that float must outlive the row: here it is a
    // field of the live settings, of the live sun location or of the control record.
    wl::WindowHandle row(const char* label, const char* unit, float* value, float min, float max, float step, bool tall,
                         bool integral = false) {
        const EnvironmentHost& h = environmentHost();
        wl::WindowHandle r = createNumericRow(shellWindow(), h.uiFont ? h.uiFont() : 0, label, unit, value, min, max, step, tall, integral);
        attach(r, tall ? 50 : 32);
        return r;
    }
    // Borrows a row that the shell made instead of creating one. The word must also stand in
    // kSharedWords, since releaseSharedRows returns just those; a row missing there would still
    // sit under the old panel when that is destroyed. Gives 0 and attaches nothing when the shell
    // has no such row, so callers must accept 0.
    wl::WindowHandle shared(int word) {
        wl::WindowHandle r = sharedRow(word);
        if (r) attach(r, 50);
        return r;
    }
    void attach(wl::WindowHandle control, int height) { panel_.attachControl(section_, control, height); }

private:
    RolloutPanel& panel_;
    std::size_t section_;
};

// Gives the shared rows back to the shell window (hidden, out of sight) before their panel goes.
void releaseSharedRows(wl::WindowHandle oldPanel) {
    const wl::WindowHandle shell = shellWindow();
    for (int word : kSharedWords) {
        wl::WindowHandle r = sharedRow(word);
        // Only a row that sits under the old panel is moved; one that has another parent by now
        // keeps its parent and place.
        if (!r || !shell || wl::getParent(r) != oldPanel) continue;
        wl::setParent(r, shell);
        // SWP_NOSIZE makes the zero width and height ignored, so the row keeps its size for the
        // next attach; SWP_HIDEWINDOW hides it in the same call as the move.
        wl::setWindowPos(r, -10000, -10000, 0, 0, wl::SWP_NOSIZE | wl::SWP_NOZORDER | wl::SWP_NOACTIVATE | wl::SWP_HIDEWINDOW);
    }
}

void loadSunLocation(const StudioProject& project) {
    if (SunLocation* live = sunLocation()) *live = project.sunLocation;
}

void buildSky(EnvironmentPanelControls& c, LightingSettings& s) {
    SectionBuilder b(*c.panel, c.skySection);
    createEnvironmentSourceControls(*c.panel, c.skySection);
    c.modeButton = b.button(139, "Environment mode:  HDRI texture  \xE2\x96\xBE");
    buildHdriRows(*c.panel, c.skySection);
    b.shared(lw::environmentIntensity);
    b.shared(lw::environmentRotation);
    c.turbidityRow = b.row("Turbidity (physical sky)", "", &s[lw::skyTurbidity], 1.7f, 10, 0.1f, true);
    c.albedoRow = b.row("Ground albedo (physical sky)", "", &s[lw::skyGroundAlbedo], 0, 1, 0.01f, true);
    c.skyColourButton = b.button(140, "Sky color...");
    c.physicalButton = b.button(1880, "[ ] Physical sun & sky (real-world units)",
                                "Sun and sky in the units of the lights (VRaySun / VRaySky at multiplier 1). Switching adjusts the "
                                "Daylight balance so the sunlit image keeps its brightness; lamps never change.");
    c.balanceRow = b.row("Daylight balance", " EV", &s[lw::daylightBalance], -16, 8, 0.1f, true);
    const bool* interior = interiorScene();
    // The double-click default depends on the environment: by the tooltip below, a physical sky
    // gives 0 for an interior and -5.0 EV for an exterior. The row receives a plain number, so
    // another scene needs it set again, as rebindEnvironmentPanel does. A missing scene flag
    // counts as exterior in both places.
    setNumericRowDefault(c.balanceRow, daylightBalanceEv(s, interior && *interior));
    setTooltip(c.balanceRow,
               "Brightness of the daylight (sun, sky, HDRI) against the fixed exposure; lamps keep their values. 0 = physically "
               "true daylight. Double-click resets to the default for this environment (physical sky: interior 0, exterior "
               "-5.0 EV; HDRI without a sun -0.1 EV).");
    c.sceneButton = b.button(6801, "Scene:  Exterior  \xE2\x96\xB8",
                             "Interior: physically true daylight through the windows (Daylight balance 0). Exterior: the sun and "
                             "sky balanced for the reference exposure (-5.0 EV). Halcyte picks it once when a scene opens (camera "
                             "under a roof = interior); click to switch. Lamps never change.");
}

void buildSun(EnvironmentPanelControls& c, const StudioProject& project) {
    // Must come first: the location caption and the rows below read the live record, which holds
    // the project's sun only after this copy.
    loadSunLocation(project);
    SunLocation* location = sunLocation();
    SectionBuilder b(*c.panel, c.sunSection);
    b.shared(lw::sunIntensity);
    c.sunPositionButton = b.button(141, "Sun position:  Manual  \xE2\x96\xBE");
    c.azimuthRow = b.shared(lw::sunAzimuth);
    c.elevationRow = b.shared(lw::sunElevation);
    if (wl::WindowHandle size = b.shared(lw::sunRadius)) {
        setNumericRowDefault(size, 0.266f);
        setTooltip(size, "Sun size: the angular radius of the sun disc in degrees. 0.266 = the real sun (V-Ray Sun size multiplier "
                         "1); larger values give softer, blurrier shadow edges. Double-click resets.");
    }
    // The label is a temporary string that lives until the end of this full expression, so its
    // c_str() is valid during the call and no longer. Without a live location the button starts
    // with an empty caption.
    c.locationButton = b.button(142, location ? locationPresetLabel(location->latitude, location->longitude).c_str() : "",
                                "Pick a city: sets latitude, longitude and the standard time zone (add 1 h in the Time zone row for "
                                "summer time). A new scene starts at the city of your system region.");
    // These rows need fields to point at, so they are made only with a live location. Without one,
    // the sun section has no date, time or place rows, and its other controls are built as usual.
    if (location) {
        c.locationRows = {
            b.row("Latitude", " \xC2\xB0", &location->latitude, -90, 90, 0.01f, false),
            b.row("Longitude", " \xC2\xB0", &location->longitude, -180, 180, 0.01f, false),
            b.row("Time zone (UTC+)", " h", &location->timeZone, -12, 14, 0.5f, false),
            b.row("Day", "", &location->day, 1, 31, 1, false, true),
            b.row("Month", "", &location->month, 1, 12, 1, false, true),
            b.row("Year", "", &location->year, 1950, 2100, 1, false, true),
            b.row("Local time", " h", &location->hour, 0, 24, 0.25f, false),
            b.row("North offset", " \xC2\xB0", &location->northOffset, 0, 360, 1, false),
        };
        // Index 6 is the seventh entry above, Local time; a row inserted before it shifts the
        // index. Its step of 0.25 h is 15 minutes, so 13.25 stands for 13:15.
        setNumericRowTimeDisplay(c.locationRows[6], true);
    }
    c.readout = b.text(24);
    c.sunColourButton = b.button(1886, "Sun color:  Filter  \xE2\x96\xB8",
                                 "Filter: the sun color follows its height, warm and orange near the horizon, whiter at noon (V-Ray "
                                 "measured), tinted by Sun temperature (5500 K = no tint). Direct: Sun temperature is the color; the "
                                 "brightness still follows the height. Override: Sun temperature is the color and Sun intensity the "
                                 "brightness, whatever the height. Click to switch.");
    b.shared(lw::temperature);
    c.discButton = b.button(7031, "[ ] Invisible sun disc",
                            "The camera does not see the sun disc in the sky; the sun still lights the scene, casts shadows and "
                            "shows in reflections.");
}

void buildClouds(EnvironmentPanelControls& c, LightingSettings& s) {
    SectionBuilder b(*c.panel, c.cloudsSection);
    // The type row below edits a copy in the control record instead of a settings word, so that
    // copy has to be loaded before the row is created on it.
    loadCloudTypeValue();
    c.cloudsButton = b.button(1881, "[ ] Clouds");
    c.cloudStyleButton = b.button(1885, "Cloud style:  Custom",
                                  "Ready-made cloud layers: Fair-weather cumulus, Overcast, High cirrus, Sunset, Stratocumulus. Sets "
                                  "the clouds only (the sun, exposure, variety and wind stay); fine-tune with the rows below. Ctrl+Z "
                                  "undoes.");
    c.cloudRows.push_back(b.row("Coverage", "", &s[lw::cloudCoverage], 0, 1, 0.01f, true));
    // Bound to the control record, so a change here does not reach the settings by itself;
    // onEnvironmentRowChanged passes it on to onCloudTypeRowChanged for that.
    c.cloudTypeRow = b.row("Type (stratus .. cumulus)", "", &c.cloudTypeValue, 0, 1, 0.05f, true);
    c.cloudRows.push_back(c.cloudTypeRow);
    c.cloudRows.push_back(b.row("Density", "", &s[lw::cloudDensity], 0, 1, 0.01f, true));
    c.cloudRows.push_back(b.row("Softness", "", &s[lw::cloudSoftness], 0, 1, 0.01f, true));
    c.cloudRows.push_back(b.row("Cirrus", "", &s[lw::cloudCirrus], 0, 1, 0.01f, true));
    c.cloudRows.push_back(b.row("Height (cloud base)", " m", &s[lw::cloudAltitude], 100, 8000, 10, false));
    c.cloudRows.push_back(b.row("Thickness", " m", &s[lw::cloudThickness], 50, 3000, 10, false));
    c.cloudRows.push_back(b.row("Scale (cloud size)", " km", &s[lw::cloudScale], 0.2f, 20, 0.05f, false));
    c.cloudRows.push_back(b.row("Variety", "", &s[lw::cloudSeed], 0, 9999, 1, false, true));
    c.newVarietyButton = b.button(1882, "New variety");
    c.cloudShadowButton = b.button(1883, "[x] Clouds shadow the sun",
                                   "On: clouds cast moving shadows on the scene and dim the sun disc when they pass in front of it "
                                   "(the sky light stays). Off: the sun always shines; the clouds still light the sky, reflections "
                                   "and GI.");
    c.keepClearButton = b.button(1884, "[x] Keep the sun clear",
                                 "On: a natural gap in the clouds where the sun shines on the scene (still images stay sunlit; with "
                                 "wind the gap drifts away). Off: any cloud may cover the sun (Overcast / Cloudy).");
    c.cloudRows.push_back(b.row("Wind direction (toward)", " \xC2\xB0", &s[lw::cloudWindDirection], 0, 360, 1, false));
    c.cloudRows.push_back(b.row("Wind speed (animation)", " m/s", &s[lw::cloudWindSpeed], 0, 100, 0.5f, false));
    c.cloudRows.push_back(b.row("Offset X (east)", " m", &s[lw::cloudOffsetX], -1000000, 1000000, 50, false));
    c.cloudRows.push_back(b.row("Offset Y (north)", " m", &s[lw::cloudOffsetY], -1000000, 1000000, 50, false));
    c.cloudsHint = b.text(40);
}

void buildAtmosphere(EnvironmentPanelControls& c, LightingSettings& s) {
    SectionBuilder b(*c.panel, c.atmosphereSection);
    c.fogButton = b.button(3300, "[ ] Volumetric fog",
                           "A participating medium traced by Halcyte: light shafts from the sun through windows, spotlight cones, "
                           "ground mist and haze. Converges like the rest of the image; costs nothing while off.");
    c.fogPresetButton = b.button(3308, "Fog preset:  Off  \xE2\x96\xBE",
                                 "Ready-made fog looks: Morning mist (dense near the ground), Haze (light, over the whole site), "
                                 "Light shafts (interior: fog inside the scene bounds). Choosing one turns the fog on; Off turns it "
                                 "off. Fine-tune with the rows below. Ctrl+Z undoes.");
    c.fogRows.push_back(b.row("Visibility (fog distance)", " m", &s[lw::fogDistance], 0.1f, 100000, 1, false));
    c.fogColourButton = b.button(3301, "Fog color...");
    // The range stops at 0.95 each way, short of the full -1 and 1, at which all light would
    // scatter in a single direction.
    c.fogRows.push_back(b.row("Anisotropy (back .. forward)", "", &s[lw::fogAnisotropy], -0.95f, 0.95f, 0.01f, true));
    c.fogRows.push_back(b.row("Height (dense below)", " m", &s[lw::fogHeight], -10000, 100000, 0.1f, false));
    c.fogRows.push_back(b.row("Height falloff (0 = sharp top)", " m", &s[lw::fogFalloff], 0, 10000, 0.1f, false));
    c.fogRows.push_back(b.row("Start distance (camera)", " m", &s[lw::fogStart], 0, 10000, 0.1f, false));
    c.fogRows.push_back(b.row("Scene lights in fog", " x", &s[lw::fogLights], 0, 10, 0.05f, true));
    c.multipleButton = b.button(3302, "[x] Multiple scattering",
                                "On: light bounces inside the fog (soft glow, physically complete). Off: single scattering only, "
                                "like V-Ray's EnvironmentFog with Scatter GI off (darker, a little faster).");
    c.limitButton = b.button(3303, "[ ] Limit fog to the scene bounds");
    c.aerialButton = b.button(3307, "[ ] Aerial perspective",
                              "Distant objects fade toward the sky color (V-Ray Aerial Perspective). Use it for landscapes and city "
                              "views; it is negligible inside a building.");
    c.aerialRows.push_back(b.row("Aerial visibility", " m", &s[lw::aerialVisibility], 10, 1000000, 100, false));
    c.aerialRows.push_back(b.row("Haze height", " m", &s[lw::aerialHeight], 10, 100000, 10, false));
    c.aerialRows.push_back(b.row("Inscattered light", " x", &s[lw::aerialInscatter], 0, 5, 0.01f, true));
    c.atmosphereHint = b.text(40);
}

void buildBackground(EnvironmentPanelControls& c, LightingSettings& s) {
    SectionBuilder b(*c.panel, c.backgroundSection);
    c.overrideButton = b.button(132, "[ ] Override");
    c.backgroundTypeButton = b.button(1760, "Background type:  Color  \xE2\x96\xBE");
    c.backgroundColourButton = b.button(133, "Color");
    c.loadButton = b.button(1761, "Load background image...");
    c.clearButton = b.button(1765, "Clear image");
    c.fitButton = b.button(1762, "Fit:  Fill (crop)  \xE2\x96\xBE");
    c.flipHorizontalButton = b.button(1763, "[ ] Flip horizontally");
    c.flipVerticalButton = b.button(1764, "[ ] Flip vertically");
    // Offsets count in frame sizes, not pixels, so they do not depend on the resolution: 0.5 is
    // half a frame width, and the limits are two whole widths each way.
    c.backgroundRows.push_back(b.row("Offset X (frame widths)", "", &s[lw::backplateOffsetX], -2, 2, 0.01f, false));
    c.backgroundRows.push_back(b.row("Offset Y (frame heights)", "", &s[lw::backplateOffsetY], -2, 2, 0.01f, false));
    c.backgroundRows.push_back(b.row("Scale", " x", &s[lw::backplateScale], 0.1f, 10, 0.01f, false));
    c.backgroundIntensityRow = b.shared(lw::backgroundIntensity);
}

}  // namespace

void buildEnvironmentPanel(const StudioProject& project) {
    EnvironmentPanelControls& c = environmentPanel();
    const wl::WindowHandle shell = shellWindow();
    LightingSettings* s = lighting();
    // Made before the old panel is touched: if this constructor throws, the old panel and its
    // record are still whole.
    auto fresh = std::make_unique<RolloutPanel>(shell);
    if (c.panel) {
        // Must precede the reset below, since destroying a window destroys its children, and the
        // shell's rows would go with it.
        releaseSharedRows(c.panel->window);
        c.panel.reset();
    }
    // Clears the handles that belonged to the old panel. The record is assigned in place, so it
    // keeps its address, but the assignment also wipes the panel member, which is why the new
    // panel is moved in only afterwards.
    c = EnvironmentPanelControls{};
    c.panel = std::move(fresh);
    // Without live settings the rows have nothing to point at: the panel then exists but has no
    // sections.
    if (!s) return;

    c.stateSection = c.panel->addSection("Environment state", true);
    buildTabStateRow(*c.panel, c.stateSection, 0);
    cameras::buildCameraLookRow(*c.panel, c.stateSection);
    lighting_presets::buildLightingPresetSection(*c.panel);
    c.skySection = c.panel->addSection("Sky", false);
    buildSky(c, *s);
    c.sunSection = c.panel->addSection("Sun and Moon", false);
    buildSun(c, project);
    // The result is ignored here: a sun below the horizon goes to the status line only after an
    // edit, in onEnvironmentRowChanged, not on a build.
    refreshSunReadout();
    c.cloudsSection = c.panel->addSection("Clouds", false);
    buildClouds(c, *s);
    c.atmosphereSection = c.panel->addSection("Atmosphere", false);
    buildAtmosphere(c, *s);
    c.ambientSection = c.panel->addSection("Ambient settings", false);
    SectionBuilder(*c.panel, c.ambientSection).shared(lw::indirectStrength);
    c.backgroundSection = c.panel->addSection("Background override", false);
    buildBackground(c, *s);
    refreshEnvironmentLabels();
}

// Takes over another scene without a rebuild. The rows stay bound to the same live records, so
// only what a build derives or copies is renewed here: the balance default, the live sun location
// with its readout, and the cloud type copy.
void rebindEnvironmentPanel(const StudioProject& project) {
    EnvironmentPanelControls& c = environmentPanel();
    const LightingSettings* s = lighting();
    const bool* interior = interiorScene();
    if (c.balanceRow && s) setNumericRowDefault(c.balanceRow, daylightBalanceEv(*s, interior && *interior));
    loadSunLocation(project);
    // The copy above changed the values behind these rows without going through them, so they have
    // to be painted again.
    repaintAll(c.locationRows);
    refreshSunReadout();
    loadCloudTypeValue();
}

// Unlike a rebuild, this hands no shared rows back, as they end together with the shell.
// Afterwards the panel is null, and the layout, show and refresh functions return at once.
void resetEnvironmentPanel() {
    EnvironmentPanelControls& c = environmentPanel();
    c = EnvironmentPanelControls{};
}

// The record can outlive the window, which goes when its parent is destroyed, so the handle is
// checked first and a dead one is given as 0.
wl::WindowHandle environmentPanelWindow() {
    const EnvironmentPanelControls& c = environmentPanel();
    return c.panel && wl::isWindow(c.panel->window) ? c.panel->window : 0;
}

void showEnvironmentPanelForTab() {
    EnvironmentPanelControls& c = environmentPanel();
    if (!c.panel) return;
    const EnvironmentHost& h = environmentHost();
    // Missing callables count as the plain case: no high-quality page, and tab 0. On the ordinary
    // page with activeTab 2 the panel is hidden; with the high-quality page shown it is hidden on
    // tab 0 as well.
    const bool shown = (!h.highQualityPage || !h.highQualityPage()) && (!h.activeTab || h.activeTab() == 0);
    if (wl::isWindowVisible(c.panel->window) != shown) c.panel->show(shown);
}

void layoutEnvironmentPanel(int W, int H) {
    EnvironmentPanelControls& c = environmentPanel();
    if (!c.panel) return;
    // The panel takes the rightmost 331 units, from 105 below the top to 26 above the bottom: a
    // 1600 x 900 client gives x 1269 and height 769, ending at 874. In a low window the height
    // stops at 50, where H = 150 would leave only 19.
    c.panel->move(W - 331, 105, 331, std::max(50, H - 131));
    showEnvironmentPanelForTab();
}

// The ids must match those given to the buttons in the build functions. An id that is not listed
// goes to handleHdriCommand, whose answer then stands for the whole tab, with 0 passing the id on
// along the shell's chain.
int handleEnvironmentCommand(int id) {
    switch (id) {
        case 132: case 1760: case 1761: case 1762: case 1763: case 1764: case 1765: return backgroundCommand(id);
        case 133: return colourButtonCommand(lw::backgroundRed);
        case 139: return environmentModeCommand();
        case 140: return colourButtonCommand(lw::skyColorRed);
        case 141: return sunPositionCommand();
        case 142: return locationPresetCommand();
        case 1880: return physicalSunSkyCommand();
        case 1881: return cloudsCommand();
        case 1882: return newVarietyCommand();
        case 1883: return cloudFlagCommand(1);
        case 1884: return cloudFlagCommand(2);
        case 1885: return cloudStyleCommand();
        case 1886: return sunColourCommand();
        case 3301: return colourButtonCommand(lw::fogColorRed);
        case 3300: case 3302: case 3303: case 3304: case 3305: case 3306: case 3307: case 3308: return atmosphereCommand(id);
        case 6801: return sceneKindCommand();
        case 7031: return sunDiscCommand();
        default: return handleHdriCommand(id);
    }
}

void refreshEnvironmentLabels() {
    EnvironmentPanelControls& c = environmentPanel();
    if (!c.panel) return;
    refreshHdriPanel();
    const LightingSettings* s = lighting();
    // The switch is stored as a number like the other settings, with 0.5 as the border: 0.5 counts
    // as on, 0.49 as off.
    if (s && c.overrideButton) setWindowTextIfChanged(c.overrideButton, checkText((*s)[lw::backgroundOverride] >= 0.5f, "Override").c_str());
    refreshSunPositionTexts();
    refreshSkyTexts();
    refreshBalanceRow();
    refreshSunColourTexts();
    refreshPhysicalSunSkyText();
    refreshCloudTexts();
    refreshAtmosphereTexts();
    refreshBackgroundTexts();
}

void onEnvironmentRowChanged(wl::WindowHandle row) {
    onCloudTypeRowChanged(row);
    const EnvironmentPanelControls& c = environmentPanel();
    if (!row || std::find(c.locationRows.begin(), c.locationRows.end(), row) == c.locationRows.end()) return;
    // The readout is refreshed for a change in any location row; a false result means that the sun
    // is below the horizon, which the user is then told.
    if (!refreshSunReadout()) setStatus(kSunBelowHorizon);
}

}  // namespace environment_tab
