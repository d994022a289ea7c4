/*
 * Fills the shared navigation host with callbacks into the session state, the shell and the viewer
 * settings, then installs viewport input. Settings are read at each call, so a later change
 * applies without another hookup.
 */
#include "studio/viewport_navigation.h"

#include <cstdlib>
#include <string>

#include "storage/viewer_setting_keys.h"
#include "storage/viewer_settings.h"
#include "studio/session_shell.h"
#include "studio/session_state.h"
#include "ui/navigation/navigation_host.h"
#include "ui/navigation/viewport_input.h"

void hookUpViewportNavigation(StudioShell& shell, wl::WindowHandle viewport) {
    NavigationHost& host = navigationHost();
    // Hooks not assigned below return to their defaults rather than surviving an earlier hookup.
    host = NavigationHost{};
    host.camera = [] { return &session_state::liveCamera(); };
    host.lighting = [] { return &session_state::liveLightingSettings(); };
    // Holds a reference, so the shell must outlive this hook.
    host.setStatus = [&shell](const std::string& text) { shell.setStatusMessage(text); };
    host.classicStyle = [] { return storage::classicNavigationSetting(); };
    host.pageKeysFly = [] { return storage::pageKeysFlySetting(); };
    host.walkEyeHeight = [] {
        const std::string text = storage::readViewerSetting("walkEyeHeight", "1.65");
        const double v = std::strtod(text.c_str(), nullptr);
        // Unreadable text, zero and negatives give 1.65, while 0.1 becomes 0.3 and 5 becomes 3.
        return v >= 0.3 && v <= 3 ? float(v) : (v > 3 ? 3.0f : v > 0 ? 0.3f : 1.65f);
    };
    host.readSpeedFactor = [] { return storage::readViewerSetting("navigationSpeedFactor", "1"); };
    host.writeSpeedFactor = [](const std::string& text) { storage::writeViewerSetting("navigationSpeedFactor", text); };
    navigation::installViewportInput(viewport);
}
