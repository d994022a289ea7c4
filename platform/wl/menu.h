#pragma once
// Menus in the Win32 shape (handles, items with ids, states, types and submenus) and the
// layer's plain popup menu, the fallback of the themed one.

#include "platform/wl/wl_types.h"

#include <string>
#include <string_view>

namespace wl {

inline constexpr std::uint32_t MF_STRING = 0, MF_GRAYED = 1, MF_DISABLED = 2, MF_CHECKED = 8, MF_POPUP = 0x10,
    MF_SEPARATOR = 0x800, MF_DEFAULT = 0x1000;
inline constexpr std::uint32_t MFT_SEPARATOR = 0x800, MFT_RADIOCHECK = 0x200;
inline constexpr std::uint32_t MFS_GRAYED = 3, MFS_DISABLED = 3, MFS_CHECKED = 8, MFS_DEFAULT = 0x1000;
inline constexpr std::uint32_t TPM_RIGHTBUTTON = 0x2, TPM_CENTERALIGN = 0x4, TPM_RIGHTALIGN = 0x8,
    TPM_VCENTERALIGN = 0x10, TPM_BOTTOMALIGN = 0x20, TPM_RETURNCMD = 0x100;

struct MenuItemInfo {
    std::uint32_t id = 0;
    MenuHandle submenu = 0;
    std::string text;
    std::uint32_t type = 0;   // MFT_ bits
    std::uint32_t state = 0;  // MFS_ bits
};

MenuHandle createPopupMenu();
bool destroyMenu(MenuHandle menu);
bool isMenu(MenuHandle menu);
// Appends an item: MF_STRING with an id, MF_POPUP with a submenu handle as the id, or
// MF_SEPARATOR; MF_GRAYED, MF_CHECKED and MF_DEFAULT set its state.
bool appendMenu(MenuHandle menu, std::uint32_t flags, std::uintptr_t idOrSubmenu, std::string_view text);
bool setMenuItemType(MenuHandle menu, int position, std::uint32_t type);
int getMenuItemCount(MenuHandle menu);
bool getMenuItemInfo(MenuHandle menu, int position, MenuItemInfo& out);
// By command id: the first item with that id in the menu or in any popup under it.
bool checkMenuItem(MenuHandle menu, std::uint32_t id, bool checked);
bool enableMenuItem(MenuHandle menu, std::uint32_t id, bool enabled);
// Replaces the text of the item with this id (not a submenu).
bool setMenuItemText(MenuHandle menu, std::uint32_t id, std::string_view text);
// By position (MF_BYPOSITION): grey or enable an item; remove an item (its submenu stays).
bool enableMenuItemByPosition(MenuHandle menu, int position, bool enabled);
bool deleteMenuItem(MenuHandle menu, int position);
bool setMenuDefaultItem(MenuHandle menu, std::uint32_t id);
// The default item's id, or -1.
long getMenuDefaultItem(MenuHandle menu);

// The plain popup menu: with TPM_RETURNCMD the chosen id (0 for none), else posts
// WM_COMMAND to the owner and answers 1 (0 for none).
std::uint32_t trackPopupMenu(MenuHandle menu, std::uint32_t flags, int x, int y, WindowHandle owner);

}  // namespace wl
