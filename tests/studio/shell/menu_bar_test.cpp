// The menu bar as the user opens it: the View and Tools menus item by item with their
// separators and popups, every command in the state its feature gives it, and the chrome's
// Publish button.

#include "shell_fixture.h"

#include "platform/wl/menu.h"
#include "studio/shell/empty_state.h"
#include "studio/shell/studio_chrome.h"
#include "ui/documents/document_hooks.h"
#include "ui/documents/publish_player.h"
#include "ui/themed_menu.h"

#include <map>
#include <vector>

namespace {

using namespace shell_test;

// One popup as "id", "-" for a separator or "> label" for a submenu.
std::vector<std::string> outline(wl::MenuHandle menu) {
    std::vector<std::string> out;
    for (const ThemedMenuItem& item : readThemedMenuItems(menu)) {
        if (item.separator) out.push_back("-");
        else if (item.submenu) out.push_back("> " + item.label);
        else out.push_back(std::to_string(item.id));
    }
    return out;
}

wl::MenuHandle popupAt(int index) {
    wl::MenuItemInfo info;
    wl::getMenuItemInfo(studio::shellState().chrome->menuBar, index, info);
    return info.submenu;
}

// Every item of a menu and its popups, by id.
void collect(wl::MenuHandle menu, std::map<std::uint32_t, ThemedMenuItem>& out) {
    for (const ThemedMenuItem& item : readThemedMenuItems(menu)) {
        if (item.submenu) collect(item.submenu, out);
        else if (!item.separator) out[item.id] = item;
    }
}

struct MenuBarTest : ShellTest {
    void SetUp() override {
        ShellTest::SetUp();
        StudioProject p;
        p.scenePath = writeScene("room");
        build(p);
    }
};

TEST_F(MenuBarTest, ViewAndToolsHoldTheirItemsSeparatorsAndPopupsInOrder) {
    EXPECT_EQ(outline(popupAt(2)),
              (std::vector<std::string>{"400", "109", "104", "107", "202", "203", "-", "933", "3200", "6200", "932", "2994",
                                        "2995", "-", "> View mode (render element)", "> Composition guides", "> Gizmos"}));
    EXPECT_EQ(outline(popupAt(3)), (std::vector<std::string>{"118", "4600", "4606", "114", "2975", "2971",
                                                             "> Lighting presets", "-", "> Transform"}));
}

TEST_F(MenuBarTest, EveryCommandOfTheMenusKeepsTheStateItsFeatureGivesIt) {
    std::map<std::uint32_t, ThemedMenuItem> items;
    collect(studio::shellState().chrome->menuBar, items);
    // Commands stay as their features set them: enabled, or greyed without a tip.
    for (int id : {400, 932, 933, 118, 934, 935, 1420, 1430, 1648, 4802, 101, 102, 103, 5820, 4600, 2971, 2975, 4606}) EXPECT_FALSE(items[static_cast<std::uint32_t>(id)].disabled) << id;
    EXPECT_TRUE(items[114].disabled);
    EXPECT_EQ(items[114].hint, "");
    EXPECT_EQ(items[2960].hint, "") << "Publish for Player is built";
    for (const auto& [id, item] : items) EXPECT_EQ(item.hint.find("Not in this build"), std::string::npos) << id;
    // The empty studio's own tip stays on the items it greys; these keep theirs.
    studio::showEmptyState();
    items.clear();
    collect(studio::shellState().chrome->menuBar, items);
    EXPECT_EQ(items[1430].hint, "") << "checking for updates needs no scene";
    EXPECT_FALSE(items[1430].disabled);
    EXPECT_EQ(items[400].hint, "Open a scene first");
    EXPECT_EQ(items[935].hint, "Open a scene first");
    EXPECT_TRUE(studio::leaveEmptyState());
    items.clear();
    collect(studio::shellState().chrome->menuBar, items);
    EXPECT_FALSE(items[1430].disabled);
    EXPECT_FALSE(items[400].disabled);
}

TEST_F(MenuBarTest, ThePublishButtonIsLitAndAClickReachesPublishForPlayer) {
    studio::StudioChrome& c = *studio::shellState().chrome;
    // The command stops at its first check here, so no form opens in this headless shell.
    documents::DocumentHooks hooks = documents::documentHooks();
    const documents::DocumentHooks saved = hooks;
    hooks.sceneOpen = [] { return false; };
    documents::setDocumentHooks(hooks);
    wl::Rect client{};
    wl::getClientRect(c.window, client);
    const int cw = static_cast<int>(client.width() / c.scale);
    const int x = cw - 99, y = 50;  // the Publish button's centre, in units
    ASSERT_EQ(studio::chromeHitTest(c, x, y, cw), 111);
    const wl::Point at{static_cast<int>(x * c.scale), static_cast<int>(y * c.scale)};
    wl::sendMessage(c.window, wl::WM_MOUSEMOVE, 0, wl::makePointParam(at.x, at.y));
    wl::sendMessage(c.window, wl::WM_LBUTTONDOWN, wl::MK_LBUTTON, wl::makePointParam(at.x, at.y));
    pump();
    documents::setDocumentHooks(saved);
    EXPECT_FALSE(pui::publishRunning());
    wl::updateAllWindows();
    wl::Bitmap* image = wl::windowImage(studio::shellMainWindow());
    ASSERT_NE(image, nullptr);
    wl::Rect chrome{};
    wl::getWindowRect(c.window, chrome);
    wl::Rect main{};
    wl::getWindowRect(studio::shellMainWindow(), main);
    // Hot over it: the hot fill while a scene is shown, the strip's colour without one.
    EXPECT_EQ(image->pixel(chrome.left - main.left + static_cast<int>((cw - 115) * c.scale),
                           chrome.top - main.top + static_cast<int>(33 * c.scale)),
              c.sceneActions ? 0x3B3B3Bu : 0x272727u);
}

}  // namespace
