/*
 * Turns fog commands into edits of the lighting settings and shows those settings on the panel's
 * controls. Settings are floats indexed by word, and the chosen preset isn't stored: it is found
 * again by applying the presets to copies and comparing. atmosphereCommand edits the settings in
 * place without updating the controls, so refreshAtmosphereTexts has to run afterwards for the
 * panel to agree. Scene bounds come from the scene statistics and may be unknown.
 */
#include "ui/lighting/atmosphere_section.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "app/process/log_stream.h"
#include "app/process/scene_statistics.h"
#include "ui/lighting/environment_controls.h"
#include "ui/lighting/environment_host.h"
#include "ui/owner_buttons.h"

namespace environment_tab {

namespace lw = lighting::word;

namespace {

constexpr const char* kPresetNames[4] = {"Off", "Morning mist", "Haze", "Light shafts (interior)"};

// Switches are stored as floats, where 0.5 and above counts as on.
void toggle(LightingSettings& s, int word) { s[word] = s[word] >= 0.5f ? 0.0f : 1.0f; }

void setFogColour(LightingSettings& s, float r, float g, float b) {
    s[lw::fogColorRed] = r;
    s[lw::fogColorGreen] = g;
    s[lw::fogColorBlue] = b;
}

void clearBox(LightingSettings& s) {
    // Relies on the six box words being consecutive, from the minimum's x to the maximum's z.
    for (int w = lw::fogBoxMinX; w <= lw::fogBoxMaxZ; ++w) s[w] = 0;
}

void copyBox(LightingSettings& s, const std::array<float, 3>& min, const std::array<float, 3>& max) {
    for (int a = 0; a < 3; ++a) {
        s[lw::fogBoxMinX + a] = min[static_cast<std::size_t>(a)];
        s[lw::fogBoxMaxX + a] = max[static_cast<std::size_t>(a)];
    }
}

}  // namespace

// The box limits the fog when its maximum is strictly above its minimum on all three axes, so a
// cleared box means no limit. The negated test also rejects NaN.
bool fogBoxLimits(const LightingSettings& s) {
    for (int a = 0; a < 3; ++a)
        if (!(s[lw::fogBoxMaxX + a] > s[lw::fogBoxMinX + a])) return false;
    return true;
}

void applyFogPreset(LightingSettings& s, int command, bool showStatus) {
    std::array<float, 3> min{}, max{};
    const bool known = sceneBoundsFromStatistics(min, max);
    // Index 2 is the vertical axis. Heights are set relative to the scene's lowest point, or to 0
    // while the bounds are unknown.
    const float ground = known ? min[2] : 0.0f;
    s[lw::fogEnabled] = 1;
    s[lw::fogStart] = 0;
    s[lw::fogLights] = 1;
    s[lw::fogMultiple] = 1;
    // Cleared first so that a box from earlier settings doesn't cut off mist or haze; the light
    // shafts branch fills it again.
    clearBox(s);
    const char* status;
    if (command == kMorningMist) {
        s[lw::fogDistance] = 60;
        setFogColour(s, 0.93f, 0.95f, 0.98f);
        s[lw::fogAnisotropy] = 0.6f;
        s[lw::fogHeight] = ground + 1.5f;
        s[lw::fogFalloff] = 4;
        status = "Atmosphere: Morning mist (dense near the ground, thinning within a few meters).";
    } else if (command == kHaze) {
        s[lw::fogDistance] = 900;
        setFogColour(s, 0.88f, 0.92f, 1.0f);
        s[lw::fogAnisotropy] = 0.7f;
        s[lw::fogHeight] = ground + 20;
        s[lw::fogFalloff] = 300;
        status = "Atmosphere: Haze (light, distant objects soften).";
    } else {
        // This branch takes whatever command is neither mist nor haze. Without known bounds the
        // fog goes up to 4 above the ground and has no box.
        s[lw::fogDistance] = 25;
        setFogColour(s, 0.95f, 0.95f, 0.95f);
        s[lw::fogAnisotropy] = 0.45f;
        s[lw::fogHeight] = known ? max[2] : ground + 4;
        s[lw::fogFalloff] = 0;
        if (known) copyBox(s, min, max);
        status = "Atmosphere: Light shafts (fog inside the scene bounds; sun and lights draw beams).";
    }
    if (!showStatus) return;
    setStatus(status);
    log_stream::Line("FOG PRESET")
        .field("command", command)
        .field("ground", log_stream::formatDefault(ground))
        .field("height", log_stream::formatDefault(s[lw::fogHeight]))
        .field("distance", log_stream::formatDefault(s[lw::fogDistance]))
        .write();
}

// Returns 0 for off, 1 to 3 for a preset and -1 for custom values, matching the order of
// kPresetNames. Presets depend on the scene bounds, so settings made by a preset can turn custom
// when another scene is loaded: if the ground moves from 0 to 2, mist expects a height of 3.5 and
// not 1.5.
int fogPresetIndex(const LightingSettings& s) {
    if (s[lw::fogEnabled] < 0.5f) return 0;
    for (int preset = kMorningMist; preset <= kLightShafts; ++preset) {
        LightingSettings p = s;
        applyFogPreset(p, preset, false);
        bool same = true;
        // Words the preset doesn't write are equal already, since p began as a copy. The tolerance
        // is relative but has a floor: a distance of 900 may differ by 0.09, a value below 1 by
        // 0.0001.
        for (int w = lw::fogEnabled; w <= lw::fogBoxMaxZ && same; ++w)
            same = std::fabs(p[w] - s[w]) <= std::max(std::fabs(p[w]), 1.0f) * 0.0001f;
        if (same) return preset - kMorningMist + 1;
    }
    return -1;
}

// Returns 0 for an id it doesn't handle, 1 when the command was carried out and 2 when there is
// nothing to update: no settings, a dismissed menu or the current preset picked again.
int atmosphereCommand(int id) {
    LightingSettings* s = lighting();
    if (!s) return 2;
    switch (id) {
        case 3300: toggle(*s, lw::fogEnabled); return 1;
        case 3302: toggle(*s, lw::fogMultiple); return 1;
        case 3303: {
            if (fogBoxLimits(*s)) {
                clearBox(*s);
                return 1;
            }
            std::array<float, 3> min{}, max{};
            if (sceneBoundsFromStatistics(min, max)) copyBox(*s, min, max);
            else setStatus("Fog box: the scene bounds are known once the scene is loaded.");
            return 1;
        }
        case kMorningMist: case kHaze: case kLightShafts:
            applyFogPreset(*s, id, true);
            return 1;
        case 3307: toggle(*s, lw::aerialEnabled); return 1;
        case 3308: {
            const int current = fogPresetIndex(*s);
            const int chosen = showPopupMenuUnderButton(shellWindow(), environmentPanel().fogPresetButton,
                                                        {kPresetNames[0], kPresetNames[1], kPresetNames[2], kPresetNames[3]},
                                                        current, 0);
            // Off clears just the enable word, so the other fog values survive and switching the
            // fog on again restores the same look.
            if (chosen < 0 || chosen == current) return 2;
            if (chosen == 0) (*s)[lw::fogEnabled] = 0;
            else applyFogPreset(*s, kMorningMist + chosen - 1, true);
            return 1;
        }
        default: return 0;
    }
}

namespace {

// Greys the section's switches while the fog cannot render, with the reason as their tip
// (over their place, since a disabled control shows no tip of its own).
bool atmosphereAvailable(EnvironmentPanelControls& c) {
    const EnvironmentHost& host = environmentHost();
    // A host without this callback counts as able to render the fog.
    const std::string reason = host.atmosphereMissing ? host.atmosphereMissing() : std::string();
    for (wl::WindowHandle w : {c.fogButton, c.fogPresetButton, c.aerialButton}) {
        enableControl(w, reason.empty());
        if (w && !reason.empty()) setDisabledTooltip(w, reason.c_str());
    }
    return reason.empty();
}

}  // namespace

void refreshAtmosphereTexts() {
    const LightingSettings* s = lighting();
    EnvironmentPanelControls& c = environmentPanel();
    if (!s) return;
    const bool available = atmosphereAvailable(c);
    const bool fog = (*s)[lw::fogEnabled] >= 0.5f, aerial = (*s)[lw::aerialEnabled] >= 0.5f;
    if (c.fogButton) setWindowTextIfChanged(c.fogButton, checkText(fog, "Volumetric fog").c_str());
    if (c.fogPresetButton) {
        const int index = fogPresetIndex(*s);
        setWindowTextIfChanged(c.fogPresetButton,
                               ("Fog preset:  " + std::string(index < 0 ? "Custom" : kPresetNames[index]) + "  \xE2\x96\xBE").c_str());
    }
    // Runs after atmosphereAvailable, whose result is needed here: a row is usable when the fog
    // can render and its own switch is on.
    for (wl::WindowHandle w : c.fogRows) enableControl(w, available && fog);
    for (wl::WindowHandle w : {c.fogColourButton, c.multipleButton, c.limitButton}) enableControl(w, available && fog);
    if (c.multipleButton) setWindowTextIfChanged(c.multipleButton, checkText((*s)[lw::fogMultiple] >= 0.5f, "Multiple scattering").c_str());
    if (c.limitButton) setWindowTextIfChanged(c.limitButton, checkText(fogBoxLimits(*s), "Limit fog to the scene bounds").c_str());
    if (c.aerialButton) setWindowTextIfChanged(c.aerialButton, checkText(aerial, "Aerial perspective").c_str());
    for (wl::WindowHandle w : c.aerialRows) enableControl(w, available && aerial);
    if (c.atmosphereHint)
        setWindowTextIfChanged(c.atmosphereHint,
                               fog || aerial ? "Fog visibility: the distance over which light keeps 37 %. Visibility, anisotropy, height, "
                                               "falloff, start and aerial values can be keyed."
                                             : "A fog preset turns the fog on. Halcyte traces the fog with the image (no baking).");
}

}  // namespace environment_tab
