/*
 * Answers the commands of the viewport bar and opens its popups. A button's id leads to a popup
 * that is built afresh, tracked and destroyed, and the chosen id is then either applied directly
 * or sent to the main window as a command. Ids picked straight from a menu reach the same setters
 * through handleViewportBarCommand. View modes and colour correction are not changed during a
 * high-quality or queue render.
 */
#include "studio/tools/viewport_bar_commands.h"

#include "platform/wl/input.h"
#include "studio/shell/shell_state.h"
#include "studio/tools/colour_correction.h"
#include "studio/tools/composition_guides.h"
#include "studio/tools/navigation_style.h"
#include "studio/tools/preferences.h"
#include "studio/tools/view_modes.h"
#include "ui/themed_menu.h"

namespace studio {
namespace {

// The left-bottom corner of a bar button in screen pixels, else the cursor.
wl::Point popupPoint(int buttonId) {
    StudioShellState& s = shellState();
    if (wl::WindowHandle button = s.main ? wl::getDlgItem(s.main, buttonId) : 0) {
        wl::Rect r{};
        // A button that the layout has hidden for lack of room still exists, so its visibility is
        // tested too; its popup then opens at the cursor.
        if (wl::isWindowVisible(button) && wl::getWindowRect(button, r)) return {r.left, r.bottom};
    }
    return wl::getCursorPos();
}

// Takes over the menu and destroys it, so a caller must build a new one for each popup. The chosen
// id is returned instead of being sent as a command, and 0 means the popup was dismissed.
std::uint32_t runPopup(wl::MenuHandle menu, int buttonId) {
    wl::Point at = popupPoint(buttonId);
    std::uint32_t chosen = themedTrackPopupMenu(menu, wl::TPM_RETURNCMD, at.x, at.y, 0, shellState().main);
    wl::destroyMenu(menu);
    return chosen;
}

void toggleColourCorrection() {
    StudioShellState& s = shellState();
    if (s.hqRenderRunning || s.queueRenderRunning) return;
    // Passing the current off state as the new enabled state flips it: off gives true and turns
    // correction on. The message below reads the state again, after the change.
    setColorCorrectionEnabled(colorCorrectionOff());
    setStatusMessage(colorCorrectionOff()
                         ? "Color correction off: saturation, contrast, white balance, bloom, glare, lens effects and LUT bypassed in the viewport."
                         : "Color correction on.");
}

}  // namespace

void showViewModePopup() {
    wl::MenuHandle menu = wl::createPopupMenu();
    buildViewModeMenu(menu);
    std::uint32_t chosen = runPopup(menu, 865);
    // The range check also drops the 0 of a dismissed popup.
    if (chosen >= kViewModeCommand0 && chosen < kViewModeCommand0 + kViewModeCount) setViewMode(static_cast<int>(chosen) - kViewModeCommand0);
}

void showGuidesPopup() {
    wl::MenuHandle menu = wl::createPopupMenu();
    buildGuidesMenu(menu);
    std::uint32_t chosen = runPopup(menu, 1639);
    if (chosen) handleGuidesCommand(static_cast<int>(chosen));
}

void showNavigationPopup() {
    int style = loadNavigationStyle();
    wl::MenuHandle menu = wl::createPopupMenu();
    wl::appendMenu(menu, wl::MF_STRING | (style == 0 ? wl::MF_CHECKED : 0), 873, "3ds Max  (Alt+MMB orbit, MMB pan, Z frame)");
    wl::appendMenu(menu, wl::MF_STRING | (style == 1 ? wl::MF_CHECKED : 0), 874, "Halcyte classic  (left drag orbit)");
    wl::appendMenu(menu, wl::MF_SEPARATOR, 0, "");
    wl::appendMenu(menu, wl::MF_STRING | (pageKeysFlyEnabled() ? wl::MF_CHECKED : 0), 1,
                   "PgUp / PgDn fly up / down (else: previous / next camera)");
    std::uint32_t chosen = runPopup(menu, 872);
    // Id 1 has a meaning only inside this popup, so it is handled on the spot. The two style ids
    // go to the main window as ordinary commands, the same ids that handleViewportBarCommand
    // answers.
    if (chosen == 1) setPageKeysFly(!pageKeysFlyEnabled());
    else if (chosen) wl::sendMessage(shellState().main, wl::WM_COMMAND, chosen, 0);
}

int handleViewportBarCommand(wl::WindowHandle, int id, int, std::intptr_t) {
    // With 14 modes from 1620 on, this takes 1620 to 1633, so 1625 selects mode 5.
    if (id >= kViewModeCommand0 && id < kViewModeCommand0 + kViewModeCount) {
        setViewMode(id - kViewModeCommand0);
        return 1;
    }
    // An id in this range that the guides decline falls through to the switch, which answers 0 and
    // leaves it to the next handler.
    if (id >= 1640 && id <= 1658 && handleGuidesCommand(id)) return 1;
    switch (id) {
        case 865:
            showViewModePopup();
            return 1;
        case 866:
            toggleColourCorrection();
            return 1;
        case 872:
            showNavigationPopup();
            return 1;
        case 873:
        case 874:
            setNavigationStyle(id == 874 ? 1 : 0);
            // The message is made from the style as loaded back, so it tells what is in force, not
            // what was asked for.
            setStatusMessage(navigationStyleMessage(loadNavigationStyle()));
            return 1;
        case 934:
            showPreferences();
            return 1;
        case 1639:
            showGuidesPopup();
            return 1;
        default:
            return 0;
    }
}

}  // namespace studio
