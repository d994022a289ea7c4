/*
 * Applies the built-in presets and tracks whether the live lighting still matches the preset last
 * applied or saved. Applying or saving takes a snapshot of the preset's settings, and later
 * questions compare the live values with it. An edit therefore unmarks the preset without any
 * notice, and undoing the edit marks it again. The live records are asked from the host at each
 * call, with records held here as the fallback. Whoever changes the lighting must take the
 * snapshot last, after the sun has been placed.
 */
#include "ui/lighting/lighting_presets.h"

#include "app/process/log_stream.h"
#include "app/records/lighting_settings.h"
#include "app/records/view_look.h"
#include "renderer/sky/presets.h"
#include "renderer/sky/solar.h"
#include "ui/lighting/lighting_preset_host.h"

#include <algorithm>
#include <cmath>

namespace lighting_presets {
namespace lw = lighting::word;

// The settings that decide whether a preset still matches. Exposure is not among them, so changing
// it keeps the preset marked. The size has to follow the list: a larger one would fill up with
// word 0 unnoticed.
const std::array<int, 31> kPresetWords = {
    lw::physicalSunSky,     lw::skyMode,       lw::skyTurbidity,       lw::skyGroundAlbedo,
    lw::skyColorRed,        lw::skyColorGreen, lw::skyColorBlue,       lw::sunIntensity,
    lw::sunAzimuth,         lw::sunElevation,  lw::sunRadius,          lw::temperature,
    lw::environmentIntensity, lw::environmentRotation, lw::whiteBalanceEnabled, lw::whiteBalanceTemperature,
    lw::whiteBalanceTint,   lw::cloudsEnabled, lw::cloudCoverage,      lw::cloudDensity,
    lw::cloudAltitude,      lw::cloudThickness, lw::cloudScale,        lw::cloudSeed,
    lw::cloudSoftness,      lw::cloudCirrus,   lw::cloudWindDirection, lw::cloudWindSpeed,
    lw::cloudOffsetX,       lw::cloudOffsetY,  lw::cloudShadows,
};

namespace {

// A built-in index and a user name exclude each other: setting one resets the other. No values
// means that nothing has been shown yet.
struct PresetState {
    int shownIndex = -1;
    std::string shownName;
    std::vector<float> shownValues;
    // Starts at -2, which no real state has, so the first refresh is logged even when no preset is
    // shown.
    int loggedIndex = -2;
    std::string loggedName;
    std::vector<int> applied;
    sky::PresetMemory memory;
    wl::WindowHandle grid = 0;
    // Used when the host supplies no settings or location; edits to them last until the state is
    // reset.
    LightingSettings ownLighting;
    SunLocation ownLocation;
};

PresetState& state() {
    static PresetState s;
    return s;
}

}  // namespace

// Returns a reference, so writing through it changes the live settings. It is fetched anew at each
// use because the host may answer with another record later.
LightingSettings& liveLighting() {
    const LightingPresetHost& host = lightingPresetHost();
    LightingSettings* live = host.lighting ? host.lighting() : nullptr;
    return live ? *live : state().ownLighting;
}

SunLocation& liveSunLocation() {
    const LightingPresetHost& host = lightingPresetHost();
    SunLocation* live = host.sunLocation ? host.sunLocation() : nullptr;
    return live ? *live : state().ownLocation;
}

void refreshSunFromLocation() {
    const LightingPresetHost& host = lightingPresetHost();
    // With this callable the host does the whole job and nothing below runs.
    if (host.refreshSunReadout) {
        host.refreshSunReadout();
        return;
    }
    const SunLocation& location = liveSunLocation();
    // Without a geolocation the sun stays where the preset or the user put it.
    if (!location.geolocation) return;
    const sky::SolarAngles angles = sky::solarPosition(sky::solarQueryFor(location));
    LightingSettings& s = liveLighting();
    s[lw::sunAzimuth] = static_cast<float>(angles.sceneAzimuth);
    // The elevation is held between 1 and 89 degrees, so a night position of -12 becomes 1 and the
    // sun stays above the horizon.
    s[lw::sunElevation] = static_cast<float>(std::clamp(angles.elevation, 1.0, 89.0));
}

void showStatus(const std::string& text) {
    const LightingPresetHost& host = lightingPresetHost();
    if (host.setStatus) host.setStatus(text);
}

void setLightingPresetGridWindow(wl::WindowHandle grid) { state().grid = grid; }
// Gives 0 once the window is gone, so repainting after the panel closes does nothing.
wl::WindowHandle lightingPresetGridWindow() { return state().grid && wl::isWindow(state().grid) ? state().grid : 0; }
void repaintLightingPresetGrid() {
    if (const wl::WindowHandle grid = lightingPresetGridWindow()) wl::invalidateRect(grid, nullptr, false);
}

// Reads the live values, not the preset's own, because the two can differ after applying: the sun
// may come from the location and clouds may stay off.
void rememberShownPresetValues() {
    const LightingSettings& s = liveLighting();
    std::vector<float>& values = state().shownValues;
    values.clear();
    for (int word : kPresetWords) values.push_back(s[word]);
}

bool lightingEqualsShownPreset() {
    const std::vector<float>& values = state().shownValues;
    // Before the first snapshot the list is empty, and nothing counts as shown.
    if (values.size() != kPresetWords.size()) return false;
    const LightingSettings& s = liveLighting();
    for (std::size_t i = 0; i < kPresetWords.size(); ++i)
        if (!(values[i] == s[kPresetWords[i]])) return false;
    return true;
}

std::string shownLightingPresetName() {
    if (!lightingEqualsShownPreset()) return {};
    const PresetState& s = state();
    if (s.shownIndex >= 0) return std::string(sky::kBuiltinLightingPresets[static_cast<std::size_t>(s.shownIndex)].name);
    return s.shownName;
}

// The live settings must already hold the preset, as the snapshot is taken at once.
void showUserPreset(const std::string& name) {
    state().shownIndex = -1;
    state().shownName = name;
    rememberShownPresetValues();
}

int shownBuiltinPresetIndex() { return state().shownIndex; }
const std::string& shownUserPresetName() { return state().shownName; }

void applyBuiltinLightingPreset(int index) {
    if (index < 0 || index >= static_cast<int>(sky::kBuiltinLightingPresets.size())) return;
    PresetState& st = state();
    const sky::BuiltinLightingPreset& preset = sky::kBuiltinLightingPresets[static_cast<std::size_t>(index)];
    const std::string name(preset.name);
    const LightingPresetHost& host = lightingPresetHost();
    // Comes before the live records are fetched and written, so the preset lands on the
    // environment after the takeover.
    const bool taken = host.takeEnvironmentFromHost && host.takeEnvironmentFromHost("Lighting preset " + name);
    const bool autoExposure = host.autoExposureEnabled && host.autoExposureEnabled();
    LightingSettings& s = liveLighting();
    SunLocation& location = liveSunLocation();
    sky::applyLightingPreset(preset, s, location, &st.memory);
    // The location overrides the sun that the preset has just set. It has to happen before the
    // snapshot, or the preset would read as edited straight away.
    if (location.geolocation) refreshSunFromLocation();

    st.shownIndex = index;
    st.shownName.clear();
    rememberShownPresetValues();
    // Each preset is noted once, in the order of first use.
    if (std::find(st.applied.begin(), st.applied.end(), index) == st.applied.end()) st.applied.push_back(index);

    log_stream::Line("LIGHTING PRESET")
        .raw(" " + log_stream::escapeValue(name))
        .field("exposure", log_stream::formatDefault(s[lw::exposure]))
        .field("clouds", log_stream::formatDefault(s[lw::cloudsEnabled]))
        .field("auto_exposure", autoExposure ? 1 : 0)
        .write();
    // True when a preset with light clouds, say a coverage of 0.3, was applied and the live clouds
    // are still off; the message then says where to switch them on.
    const bool cloudsStayOff = preset.clouds && preset.coverage < 0.5f && s[lw::cloudsEnabled] < 0.5f;
    const char* middle = cloudsStayOff
                             ? " (sun, sky and white balance; clouds stay off, Environment > Clouds switches them on; "
                             : " (sun, sky, clouds and white balance; ";
    showStatus("Lighting preset: " + name + middle + "exposure and lights unchanged)." + (taken ? kTakenFromHostTail : ""));
}

// An unknown name changes nothing and gives false.
bool applyBuiltinLightingPresetByName(std::string_view name) {
    const int index = sky::lightingPresetIndex(name);
    if (index < 0) return false;
    applyBuiltinLightingPreset(index);
    repaintLightingPresetGrid();
    return true;
}

// Finds edits by comparing with the state last logged, and returns early when nothing has changed.
// Repeated calls therefore cause neither repaints nor further log lines.
void refreshLightingPresetGrid() {
    PresetState& st = state();
    const bool equal = lightingEqualsShownPreset();
    const int index = equal ? st.shownIndex : -1;
    const std::string name = equal ? st.shownName : std::string();
    if (index == st.loggedIndex && name == st.loggedName) return;
    st.loggedIndex = index;
    st.loggedName = name;
    repaintLightingPresetGrid();
    const std::string shown = index >= 0 ? std::string(sky::kBuiltinLightingPresets[static_cast<std::size_t>(index)].name)
                              : !name.empty() ? name
                                              : std::string("none");
    log_stream::Line("LIGHTING PRESET").raw(" shown=" + log_stream::escapeValue(shown)).write();
}

std::vector<std::string> appliedBuiltinPresetNames() {
    std::vector<std::string> names;
    for (int index : state().applied) names.emplace_back(sky::kBuiltinLightingPresets[static_cast<std::size_t>(index)].name);
    return names;
}

// Also drops the grid handle and the fallback records, so the grid has to be registered again
// before repaints reach it.
void resetLightingPresetState() {
    PresetState& st = state();
    st = PresetState{};
}

}  // namespace lighting_presets
