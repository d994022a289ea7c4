// Items found by command id: a menu bar's items live in its popups (and their popups), and
// enabling or checking an item by id reaches them there.

#include "platform/wl/menu.h"

#include <gtest/gtest.h>

namespace {

using namespace wl;

std::uint32_t stateOf(MenuHandle menu, int position) {
    MenuItemInfo info;
    EXPECT_TRUE(getMenuItemInfo(menu, position, info));
    return info.state;
}

TEST(MenuState, CommandIdsAreFoundInThePopupsUnderAMenuBar) {
    const MenuHandle bar = createPopupMenu(), tools = createPopupMenu(), presets = createPopupMenu();
    appendMenu(tools, MF_STRING, 118, "High Quality Render");
    appendMenu(tools, MF_STRING | MF_GRAYED, 114, "Cancel high-quality render");
    appendMenu(presets, MF_STRING, 101, "Daylight (noon)");
    appendMenu(tools, MF_POPUP, presets, "Lighting presets");
    appendMenu(bar, MF_POPUP, tools, "Tools");

    EXPECT_TRUE(enableMenuItem(bar, 114, true));
    EXPECT_EQ(stateOf(tools, 1) & MFS_GRAYED, 0u);
    EXPECT_TRUE(enableMenuItem(bar, 114, false));
    EXPECT_NE(stateOf(tools, 1) & MFS_GRAYED, 0u);
    // Two levels down, and a check mark the same way.
    EXPECT_TRUE(enableMenuItem(bar, 101, false));
    EXPECT_NE(stateOf(presets, 0) & MFS_GRAYED, 0u);
    EXPECT_TRUE(checkMenuItem(bar, 101, true));
    EXPECT_NE(stateOf(presets, 0) & MFS_CHECKED, 0u);
    // The popup's own siblings stay as they were; an id nowhere in the tree is not found.
    EXPECT_EQ(stateOf(tools, 0) & (MFS_GRAYED | MFS_CHECKED), 0u);
    EXPECT_FALSE(enableMenuItem(bar, 999, true));
    destroyMenu(bar);
}

}  // namespace
