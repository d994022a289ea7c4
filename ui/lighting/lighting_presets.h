#pragma once
// The built-in lighting moods applied to the studio's live settings, and which preset
// (built-in or user) the current lighting still equals: the preset grid, the Tools menu,
// the save form's default name and the player export read it. UI thread only.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/lighting_settings.h"
#include "app/records/view_look.h"
#include "platform/wl/window.h"

namespace lighting_presets {

// The 31 settings words a lighting preset carries, in the order of the preset file's
// "lighting" object.
extern const std::array<int, 31> kPresetWords;

// Applies mood 0..9 to the live settings and sun location (an index outside does nothing).
void applyBuiltinLightingPreset(int index);
// The mood whose name equals `name` ignoring letter case, applied; false when none matches.
bool applyBuiltinLightingPresetByName(std::string_view name);

// The current values of the 31 words become the shown values.
void rememberShownPresetValues();
// The shown values hold 31 entries, each exactly equal to its word now.
bool lightingEqualsShownPreset();
// The shown built-in name, else the shown user preset name, while the lighting equals the
// shown values; else empty.
std::string shownLightingPresetName();
// A user preset file was applied or saved under `name`: no built-in mood is shown.
void showUserPreset(const std::string& name);
int shownBuiltinPresetIndex();
const std::string& shownUserPresetName();

// The label refresh's step: repaints the grid and logs "LIGHTING PRESET shown=…" when what
// is shown changed since the last call.
void refreshLightingPresetGrid();
// The names of the moods applied since the program started, each once, first use first.
std::vector<std::string> appliedBuiltinPresetNames();
inline std::vector<std::string> appliedLightingPresetNames() { return appliedBuiltinPresetNames(); }

// The preset grid window the refresh repaints (0 when there is none).
void setLightingPresetGridWindow(wl::WindowHandle grid);
wl::WindowHandle lightingPresetGridWindow();
void repaintLightingPresetGrid();

// The live settings and location of the host, or of a record of this module's own when the
// host has none (so that nothing here dereferences null).
LightingSettings& liveLighting();
SunLocation& liveSunLocation();
// Places the sun from the sun location (the host's readout when it has one).
void refreshSunFromLocation();
void showStatus(const std::string& text);

// Forgets the shown state, the memory and the applied list (tests).
void resetLightingPresetState();

// The status text's tail when taking the environment from the host changed its source.
inline constexpr const char* kTakenFromHostTail =
    " The environment is now set in Halcyte; the host's sun and sky changes are kept aside (Environment: From the "
    "host follows them again).";

}  // namespace lighting_presets
