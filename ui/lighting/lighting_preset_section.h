#pragma once
// The "Lighting presets" section of the Environment tab: the grid of moods, "Save current
// as preset..." and the "User presets" menu (apply, delete to the trash, open the folder),
// and the commands the shell's chain offers it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/wl/menu.h"
#include "platform/wl/window.h"

class RolloutPanel;

namespace lighting_presets {

enum LightingPresetCommand : int {
    kSavePresetCommand = 1890,
    kUserPresetsCommand = 1891,
    kOpenPresetsFolderCommand = 1892,
    kFirstUserPresetCommand = 1920,
    kFirstDeletePresetCommand = 1970,
    kMenuDaylightCommand = 101,
    kMenuGoldenHourCommand = 102,
    kMenuOvercastCommand = 103,
};

// Adds the open section "Lighting presets" to the panel: the grid, then the two buttons.
void buildLightingPresetSection(RolloutPanel& panel);
// The section's windows (0 before the build or after they are gone).
wl::WindowHandle lightingPresetSaveButton();
wl::WindowHandle lightingPresetUserButton();

// The shell chain's answer for a command: 0 not mine, 1 handled (refresh the labels, focus
// the viewport), 2 handled and nothing more. Covers the Tools menu's moods (101-103), the
// grid's tiles (1900-1909), saving (1890), the user presets menu (1891) and its items
// (1920-1969). Never throws.
int handleLightingPresetCommand(int id);

// The save form: true with the typed text when it closed with Save and the sanitised name
// is not empty.
bool askLightingPresetName(std::string& name);

// The user presets menu of the cached list (the caller destroys it).
wl::MenuHandle buildUserPresetsMenu();

// The preset files of the last menu.
const std::vector<std::filesystem::path>& cachedUserPresets();

}  // namespace lighting_presets
