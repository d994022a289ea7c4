/*
 * Handles the commands of the sky section and refreshes its controls from the settings. Switching
 * between physical and viewer units changes the strength of sun and sky, so the commands move the
 * daylight balance by the matching offset and report that shift in the status line. A command
 * returns 1 when it changed the settings and 2 when there was nothing to change. The refresh
 * functions write to the controls only, not to the settings.
 */
#include "ui/lighting/sky_section.h"

#include <algorithm>
#include <cstdio>

#include "renderer/sky/sun.h"
#include "ui/lighting/environment_controls.h"
#include "ui/lighting/environment_host.h"
#include "ui/lighting/scene_kind.h"
#include "ui/numeric_row.h"
#include "ui/owner_buttons.h"

namespace environment_tab {

namespace lw = lighting::word;

namespace {

// The balance moved by a shift, within its range.
void shiftBalance(LightingSettings& s, float shift) {
    // A balance of -14 shifted by -5 stops at -16.
    s[lw::daylightBalance] = std::clamp(s[lw::daylightBalance] + shift, -16.0f, 8.0f);
}

}  // namespace

std::string physicalSunSkyStatusText(const PhysicalSunSkyChange& change, bool on) {
    // Starts as a plain full stop, so the sentence ends properly when there was no shift.
    char tail[300] = ".";
    if (change.shift != 0)
        std::snprintf(tail, sizeof tail, "; Daylight balance %+.1f EV keeps the sunlit image (lamps unchanged).", change.shift);
    char text[300];
    // A mode change comes first, because its message must explain why the mode or the switch
    // changed as well; the shift is then added as the tail.
    if (change.modeSetToPhysical) {
        std::snprintf(text, sizeof text,
                      "Physical sun & sky on: Environment mode set to Physical sky (an HDRI has no real-world scale)%s", tail);
    } else if (change.turnedOffByMode) {
        std::snprintf(text, sizeof text, "Physical sun & sky off: the HDRI / color sets the light again%s", tail);
    } else if (change.shift == 0) {
        return on ? "Physical sun & sky on (real-world units)." : "Physical sun & sky off (viewer units).";
    } else {
        std::snprintf(text, sizeof text,
                      "Physical sun & sky %s: Daylight balance %+.1f EV (the sunlit image keeps its brightness, lamps unchanged).",
                      on ? "on" : "off", change.shift);
    }
    return text;
}

void showPhysicalSunSkyStatus(const PhysicalSunSkyChange& change, bool on) {
    setStatus(physicalSunSkyStatusText(change, on));
}

// Flips the switch, moves the balance to match and answers what else changed, so that the caller
// can word the status. It shows nothing itself.
PhysicalSunSkyChange togglePhysicalSunSky(LightingSettings& s) {
    const bool turningOn = s[lw::physicalSunSky] < 0.5f;
    PhysicalSunSkyChange change;
    // Read before the switch and the mode are changed, while the settings still describe the old
    // state.
    float shift = sky::sunExposureOffsetEv(s);
    // The two directions have opposite signs: an offset of 5 EV moves the balance by -5 when
    // turning on and by +5 when turning off.
    if (turningOn) shift = -shift;
    s[lw::physicalSunSky] = turningOn ? 1.0f : 0.0f;
    if (shift != 0) {
        shiftBalance(s, shift);
        change.shift = shift;
    }
    // Physical units need the physical sky, so any other mode is replaced by mode 1 and the change
    // is noted for the status line.
    if (turningOn && wholeWord(s[lw::skyMode], 2) != 1) {
        s[lw::skyMode] = 1;
        change.modeSetToPhysical = true;
    }
    return change;
}

int physicalSunSkyCommand() {
    LightingSettings* s = lighting();
    if (!s) return 2;
    const PhysicalSunSkyChange change = togglePhysicalSunSky(*s);
    showPhysicalSunSkyStatus(change, (*s)[lw::physicalSunSky] >= 0.5f);
    return 1;
}

int environmentModeCommand() {
    LightingSettings* s = lighting();
    EnvironmentPanelControls& c = environmentPanel();
    if (!s) return 2;
    const int current = wholeWord((*s)[lw::skyMode], 2);
    const int chosen = showPopupMenuUnderButton(shellWindow(), c.modeButton, {"HDRI texture", "Physical sky", "Color"}, current, 0);
    // A negative result means that no entry was picked. That and picking the current mode both
    // leave the settings alone.
    if (chosen < 0 || chosen == current) return 2;
    (*s)[lw::skyMode] = static_cast<float>(std::min(chosen, 2));
    // Only mode 1 goes with physical units, so choosing a texture or a colour also turns the
    // switch off.
    if (chosen != 1 && (*s)[lw::physicalSunSky] >= 0.5f) {
        (*s)[lw::physicalSunSky] = 0;
        // Recorded as a consequence of the mode, which gives the status its own wording instead of
        // the plain "off" message.
        PhysicalSunSkyChange change;
        change.turnedOffByMode = true;
        const float shift = sky::sunExposureOffsetEv(*s);
        if (shift != 0) {
            shiftBalance(*s, shift);
            change.shift = shift;
        }
        showPhysicalSunSkyStatus(change, false);
    }
    return 1;
}

int sceneKindCommand() {
    LightingSettings* s = lighting();
    bool* interior = interiorScene();
    if (!s || !interior) return 2;
    const int current = *interior ? 1 : 0;
    // The entries are in the order of the flag's values, so index 1 is Interior.
    const int chosen = showPopupMenuUnderButton(shellWindow(), environmentPanel().sceneButton, {"Exterior", "Interior"}, current, 0);
    if (chosen < 0 || chosen == current) return 2;
    // Passing false for detected leaves the reason out of the status line, as the user made the
    // choice.
    setSceneKind(*s, *interior, chosen == 1, false);
    return 1;
}

void refreshSkyTexts() {
    const LightingSettings* s = lighting();
    EnvironmentPanelControls& c = environmentPanel();
    if (!s) return;
    const int mode = wholeWord((*s)[lw::skyMode], 2);
    if (c.modeButton)
        setWindowTextIfChanged(c.modeButton, mode == 1   ? "Environment mode:  Physical sky  \xE2\x96\xBE"
                                             : mode == 2 ? "Environment mode:  Color  \xE2\x96\xBE"
                                                         : "Environment mode:  HDRI texture  \xE2\x96\xBE");
    // Only the controls that the current mode uses are enabled: the colour for mode 2, turbidity
    // and albedo for mode 1, none of them for the HDRI texture.
    enableControl(c.skyColourButton, mode == 2);
    enableControl(c.turbidityRow, mode == 1);
    enableControl(c.albedoRow, mode == 1);
}

void refreshBalanceRow() {
    const LightingSettings* s = lighting();
    const bool* interior = interiorScene();
    EnvironmentPanelControls& c = environmentPanel();
    if (!s) return;
    // Without a scene flag the scene is treated as an exterior.
    const bool inside = interior && *interior;
    if (c.balanceRow) {
        // The default depends on the mode, the physical switch, the sun and the scene kind, so it
        // is worked out anew on each refresh. The balance in the settings stays as it is.
        setNumericRowDefault(c.balanceRow, daylightBalanceEv(*s, inside));
        enableControl(c.balanceRow, wholeWord((*s)[lw::skyMode], 2) != 2);
    }
    if (c.sceneButton) setWindowTextIfChanged(c.sceneButton, inside ? "Scene:  Interior  \xE2\x96\xB8" : "Scene:  Exterior  \xE2\x96\xB8");
}

void refreshPhysicalSunSkyText() {
    const LightingSettings* s = lighting();
    EnvironmentPanelControls& c = environmentPanel();
    // Uses the same 0.5 threshold as the commands, so the check mark agrees with what a toggle
    // will do.
    if (s && c.physicalButton)
        setWindowTextIfChanged(c.physicalButton, checkText((*s)[lw::physicalSunSky] >= 0.5f, "Physical sun & sky (real-world units)").c_str());
}

}  // namespace environment_tab
