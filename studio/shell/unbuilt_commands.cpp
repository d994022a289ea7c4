/*
 * Walks a menu by position, entering popups, and greys each command that isCommandBuilt refuses;
 * an id without its own case in the switch counts as built.
 */
#include "studio/shell/unbuilt_commands.h"

#include "ui/themed_menu.h"

namespace studio {

bool isCommandBuilt(int id) {
    switch (id) {
        default:
            return true;
    }
}

void greyUnbuiltMenuItems(wl::MenuHandle menu) {
    const int n = wl::getMenuItemCount(menu);
    for (int i = 0; i < n; ++i) {
        wl::MenuItemInfo info;
        if (!wl::getMenuItemInfo(menu, i, info) || (info.type & wl::MFT_SEPARATOR)) continue;
        // A popup's own entry is not greyed, whatever becomes of the commands inside.
        if (info.submenu) {
            greyUnbuiltMenuItems(info.submenu);
        } else if (!isCommandBuilt(static_cast<int>(info.id))) {
            wl::enableMenuItemByPosition(menu, i, false);
            setThemedMenuItemHint(info.id, kUnbuiltCommandTip);
        }
    }
}

}  // namespace studio
