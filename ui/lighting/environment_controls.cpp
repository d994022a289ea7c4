/*
 * Keeps the one shared record of the tab's controls and offers small helpers on it that accept a
 * handle of 0 and then do nothing.
 */
#include "ui/lighting/environment_controls.h"

#include <string>

namespace environment_tab {

EnvironmentPanelControls& environmentPanel() {
    static EnvironmentPanelControls controls;
    return controls;
}

void setControlShown(wl::WindowHandle control, bool shown) {
    EnvironmentPanelControls& c = environmentPanel();
    // Goes through the panel so that its layout follows, and does nothing before the panel exists.
    if (control && c.panel) c.panel->setControlHidden(control, !shown);
}

void enableControl(wl::WindowHandle control, bool enabled) {
    if (!control) return;
    // The state is set only when it differs, but the repaint below happens every time.
    if (wl::isWindowEnabled(control) != enabled) wl::enableWindow(control, enabled);
    wl::invalidateRect(control, nullptr, false);
}

void repaint(wl::WindowHandle control) {
    if (control) wl::invalidateRect(control, nullptr, false);
}

void repaintAll(const std::vector<wl::WindowHandle>& rows) {
    for (wl::WindowHandle row : rows) repaint(row);
}

std::string checkText(bool on, const char* text) { return std::string(on ? "[x] " : "[ ] ") + text; }

}  // namespace environment_tab
