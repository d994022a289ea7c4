/*
 * Creates the rows of the Render settings panel and runs the popup menus of its buttons. The row
 * makers create a control and pass it through attachRow to the one shared PanelSections, whose
 * panel must be set first: without it they create nothing and answer 0. The text helpers check
 * that the window exists, so a handle whose window is gone is skipped. A menu choice goes back to
 * the shell window as a WM_COMMAND message.
 */
#include "ui/render/settings_panel_rows.h"

#include "platform/wl/menu.h"
#include "platform/wl/window_manager.h"
#include "ui/numeric_row.h"
#include "ui/owner_buttons.h"
#include "ui/render/render_settings_host.h"
#include "ui/themed_menu.h"

namespace render_settings {

PanelSections& panelSections() {
    static PanelSections sections;
    return sections;
}

void attachRow(std::size_t section, wl::WindowHandle control, int height) {
    PanelSections& p = panelSections();
    if (p.panel && control) p.panel->attachControl(section, control, height);
}

wl::WindowHandle addButtonRow(std::size_t section, int id, const std::string& text, const char* tooltip) {
    if (!panelSections().panel) return 0;
    wl::WindowHandle b = createChildControl("BUTTON", text.c_str(), 0, 0, 0, 300, 32, id);
    attachRow(section, b, 32);
    if (b && tooltip) setTooltip(b, tooltip);
    return b;
}

wl::WindowHandle addNumericRow(std::size_t section, const char* label, const char* unit, float* value, float min,
                               float max, float step, bool integral, int height) {
    if (!panelSections().panel || !value) return 0;
    const Host& h = host();
    wl::WindowHandle r = createNumericRow(shellWindow(), h.uiFont ? h.uiFont() : 0, label, unit, value, min, max, step,
                                          height > 32, integral);
    attachRow(section, r, height);
    return r;
}

void setRowVisible(wl::WindowHandle control, bool visible) {
    PanelSections& p = panelSections();
    if (!p.panel || !control) return;
    p.panel->setControlHidden(control, !visible);
    p.panel->layout();
}

std::string checkText(bool on, const std::string& text) { return (on ? "[x] " : "[ ] ") + text; }

bool exists(wl::WindowHandle window) { return window && wl::isWindow(window); }

void setText(wl::WindowHandle window, const std::string& text) {
    if (exists(window)) setWindowTextIfChanged(window, text.c_str());
}

std::string textOf(wl::WindowHandle window) { return exists(window) ? wl::getWindowText(window) : std::string(); }


int runCommandMenu(wl::WindowHandle button, const std::vector<MenuItem>& items) {
    const wl::WindowHandle owner = shellWindow();
    int chosen = 0;
    if (int& pending = pendingPopupChoice(); pending != -1) {
        int index = pending;
        // Cleared before the search, so a pending choice serves one menu only, even when its index
        // is past the last item and nothing is chosen.
        pending = -1;
        for (const MenuItem& item : items) {
            if (item.separator) continue;
            // Counts down over the items that are not separators: with pending 1 and the items A,
            // separator, B, the index is 1 at A and 0 at B, so B is taken.
            if (index-- == 0) {
                chosen = item.grayed ? 0 : item.id;
                break;
            }
        }
    } else {
        wl::MenuHandle menu = wl::createPopupMenu();
        if (!menu) return 0;
        for (const MenuItem& item : items) {
            if (item.separator) {
                wl::appendMenu(menu, wl::MF_SEPARATOR, 0, "");
                continue;
            }
            std::uint32_t flags = wl::MF_STRING;
            if (item.checked) flags |= wl::MF_CHECKED;
            if (item.grayed) flags |= wl::MF_GRAYED;
            wl::appendMenu(menu, flags, static_cast<std::uintptr_t>(item.id), item.text);
        }
        // Stays all zero when the button is gone, which opens the menu at 0, 0.
        wl::Rect r{};
        if (exists(button)) wl::getWindowRect(button, r);
        chosen = static_cast<int>(themedTrackPopupMenu(menu, wl::TPM_RETURNCMD, r.left, r.bottom, 0, owner));
        wl::destroyMenu(menu);
    }
    // A grayed pending item and a dismissed menu both leave 0 here, so no command is sent.
    if (chosen > 0 && owner) wl::sendMessage(owner, wl::WM_COMMAND, static_cast<std::uintptr_t>(chosen), 0);
    return chosen > 0 ? chosen : 0;
}

}  // namespace render_settings
