#pragma once
// The studio's popup menus: an ordinary menu handle shown in dark, scaled popup windows
// of its own with submenus, keyboard navigation, mnemonics, check and radio marks, a
// bold default item, right-aligned accelerator texts and a hint beside disabled items.

#include "platform/wl/menu.h"
#include "platform/wl/window.h"

#include <string>
#include <vector>

struct ThemedMenuItem {
    std::uint32_t id = 0;
    wl::MenuHandle submenu = 0;
    std::string label, accelerator;
    std::string hint;  // shown beside a disabled item while it is hot
    bool separator = false, checked = false, radio = false, disabled = false, isDefault = false;
    char32_t mnemonic = 0;
    int top = 0, bottom = 0;
};

std::uint32_t themedTrackPopupMenu(wl::MenuHandle menu, std::uint32_t flags, int x, int y, int reserved,
                                   wl::WindowHandle owner);
int themedMenuExitDirection();
void setThemedMenuDisabledHint(const char* text);
// A hint of one command's own, shown beside its item instead of the general hint while the
// item is disabled; none clears it.
void setThemedMenuItemHint(std::uint32_t id, const char* text);

// Reads one popup's items (exposed for tests).
std::vector<ThemedMenuItem> readThemedMenuItems(wl::MenuHandle menu);
// The windows of the levels of the running menu, root first (tests).
std::vector<wl::WindowHandle> themedMenuLevelWindows();
// The hot row of a running level (tests), -1 for none.
int themedMenuHotIndex(int level);
