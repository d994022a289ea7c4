/*
 * Shows a popup menu and returns the picked choice, and packs commands and mouse points in the
 * form window messages use. A choice queued beforehand answers the menu without opening it.
 */
#include "ui/states/states_menu.h"

#include "platform/wl/menu.h"
#include "ui/owner_buttons.h"
#include "ui/shell_services.h"
#include "ui/themed_menu.h"

int showStatesMenuAt(int x, int y, const std::vector<StateMenuItem>& items) {
    if (int& pending = pendingPopupChoice(); pending != -1) {
        const int chosen = pending;
        // Cleared before the lookup, so a choice this menu lacks cannot answer the next one.
        pending = -1;
        for (const StateMenuItem& i : items)
            if (i.choice == chosen && !i.greyed && chosen != 0) return chosen;
        return 0;
    }
    wl::MenuHandle menu = wl::createPopupMenu();
    if (!menu) return 0;
    for (const StateMenuItem& i : items) {
        if (i.text.empty()) {
            wl::appendMenu(menu, wl::MF_SEPARATOR, 0, "");
            continue;
        }
        std::uint32_t flags = wl::MF_STRING;
        if (i.checked) flags |= wl::MF_CHECKED;
        // Choice 0 means dismissed, so an item carrying it cannot be pickable.
        if (i.greyed || i.choice == 0) flags |= wl::MF_GRAYED;
        wl::appendMenu(menu, flags, static_cast<std::uintptr_t>(i.choice), i.text);
    }
    const std::uint32_t chosen = themedTrackPopupMenu(menu, wl::TPM_RETURNCMD, x, y, 0, studioShellWindow());
    wl::destroyMenu(menu);
    return static_cast<int>(chosen);
}

void sendStatesCommand(int id, int code) {
    // Id in the low word, code above it: 610 with code 1 becomes 66146.
    if (const wl::WindowHandle shell = studioShellWindow())
        wl::sendMessage(shell, wl::WM_COMMAND, static_cast<std::uintptr_t>(id) | (static_cast<std::uintptr_t>(code) << 16), 0);
}

wl::Point contextMenuPoint(std::intptr_t lParam, wl::WindowHandle window, const wl::Rect& fallback) {
    // The signed 16-bit casts keep negative screen coordinates: 0xFFF6 is -10.
    if (lParam != -1)
        return {static_cast<std::int16_t>(wl::loWord(static_cast<std::uintptr_t>(lParam))),
                static_cast<std::int16_t>(wl::hiWord(static_cast<std::uintptr_t>(lParam)))};
    return wl::clientToScreen(window, {fallback.left, fallback.bottom});
}

