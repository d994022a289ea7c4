/*
 * Keeps the navigation style and the page-key choice in one process-wide record, filled from the
 * viewer settings on first access. Setters change the record and write the setting at once, so
 * readers don't go back to the file.
 */
#include "studio/tools/navigation_style.h"

#include "storage/viewer_setting_keys.h"
#include "storage/viewer_settings.h"

namespace studio {
namespace {

struct NavigationState {
    int style = -1;  // -1 = not loaded yet
    bool pageKeysFly = false;
};

NavigationState& state() {
    static NavigationState s;
    // A negative style marks the record as unloaded, so both values are read together, once, until
    // forgetNavigationStyle resets it.
    if (s.style < 0) {
        s.style = storage::classicNavigationSetting() ? 1 : 0;
        s.pageKeysFly = storage::pageKeysFlySetting();
    }
    return s;
}

}  // namespace

int loadNavigationStyle() { return state().style; }
bool pageKeysFlyEnabled() { return state().pageKeysFly; }

void setNavigationStyle(int style) {
    // Any value but 1 becomes 0, so a stored style can't turn negative and trigger a reload.
    state().style = style == 1 ? 1 : 0;
    storage::writeViewerSetting("navigation", style == 1 ? "classic" : "3dsmax");
}

void setPageKeysFly(bool on) {
    state().pageKeysFly = on;
    storage::writeViewerSetting("pageKeysFly", on ? "1" : "0");
}

const char* navigationStyleMessage(int style) {
    return style == 1 ? "Navigation Halcyte classic: left drag orbits, middle or Shift drag pans, wheel dollies."
                      : "Navigation 3ds Max: Alt+middle drag orbits, middle drag pans, wheel dollies, Alt+right drag "
                        "changes FOV, Z frames, hold right button to look around.";
}

void forgetNavigationStyle() {
    // The next read loads the file again.
    state() = NavigationState{};
}

}  // namespace studio
