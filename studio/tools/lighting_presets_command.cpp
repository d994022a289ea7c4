/*
 * Connects the lighting presets to the studio shell: the presets reach the studio through a shared
 * host record filled here, while the shell's commands and label refreshes are forwarded to them.
 * The record has to be filled before preset code calls through it.
 */
#include "studio/tools/lighting_presets_command.h"

#include "studio/shell/shell_state.h"
#include "studio/shell/studio_shell.h"
#include "studio/shell/undo_parts.h"
#include "ui/desktop_open.h"
#include "ui/lighting/environment_source.h"
#include "ui/lighting/lighting_preset_host.h"
#include "ui/lighting/lighting_preset_section.h"
#include "ui/lighting/lighting_presets.h"
#include "ui/lighting/sun_section.h"

namespace studio {

// The lambdas capture nothing and ask shellState() at call time, so they follow later changes; a
// second call just overwrites the callables.
void attachLightingPresets() {
    LightingPresetHost& host = lightingPresetHost();
    host.lighting = [] { return &shellState().lighting; };
    host.sunLocation = [] { return &liveSunLocation(); };
    host.setStatus = [](const std::string& text) { setStatusMessage(text); };
    host.openWithDesktop = [](const std::string& target) { return desktop_open::openWithDesktop(target); };
    host.autoExposureEnabled = [] { return shellState().autoExposure; };
    host.takeEnvironmentFromHost = [](const std::string& reason) {
        return environment_tab::takeEnvironmentFromHost(reason.c_str());
    };
    host.refreshSunReadout = [] { environment_tab::refreshSunReadout(); };
}

int handleLightingPresetShellCommand(wl::WindowHandle, int id, int, std::intptr_t) {
    return lighting_presets::handleLightingPresetCommand(id);
}

void refreshLightingPresetLabels() { lighting_presets::refreshLightingPresetGrid(); }

}  // namespace studio
