// The chrome strip's hit tests, its keep-on-top pin and icons; the empty studio's greyed
// controls, menus, screen and gate.

#include "shell_fixture.h"

#include "platform/wl/controls.h"
#include "platform/wl/window_manager.h"
#include "storage/viewer_settings.h"
#include "studio/shell/empty_state.h"
#include "studio/shell/studio_chrome.h"
#include "ui/documents/document_services.h"

namespace {

using namespace shell_test;

// The width is passed in as cw, so the test works on a notional 1600-pixel strip whatever size the
// built window has. A result of -1 means the point hits nothing.
TEST_F(ShellTest, ChromeHitTestsOnASixteenHundredPixelStrip) {
    build();
    studio::StudioChrome& c = *studio::shellState().chrome;
    const int cw = 1600;
    struct Case {
        int x, y, expected;
    };
    // The pairs pin both edges of a button: 107 covers x 1523 to 1560 and 108 starts at 1561.
    // Tools are 38 pixels wide from x 7, so 20 + 38 * 6 = 248 falls in the seventh (235 to 272),
    // giving 120 + 6 = 126. The right-hand buttons reach higher than the tools: y 30 still hits
    // 107 but misses the tool at x 20.
    const Case cases[] = {
        {1523, 40, 107}, {1560, 40, 107}, {1561, 40, 108}, {1599, 40, 108},
        {1482, 40, 111}, {1519, 40, 111}, {1520, 40, -1},
        {1571, 10, 110}, {1541, 10, 109}, {1566, 10, 109}, {1567, 10, -1},
        {7, 31, 120}, {44, 31, 120}, {20, 30, -1},  // the tools start at y 31
        {1530, 30, 107},
        {20 + 38 * 6, 40, 126}, {12, 10, 0},  // the first menu title
    };
    for (const Case& k : cases) EXPECT_EQ(studio::chromeHitTest(c, k.x, k.y, cw), k.expected) << k.x << "," << k.y;
    // On the high-quality page the tools and button 111 stop answering at places that hit before,
    // while 107 stays live.
    studio::setChromeHighQualityPage(c, true);
    EXPECT_EQ(studio::chromeHitTest(c, 20, 40, cw), -1);
    EXPECT_EQ(studio::chromeHitTest(c, 1490, 40, cw), -1);
    EXPECT_EQ(studio::chromeHitTest(c, 1530, 40, cw), 107);
    studio::setChromeHighQualityPage(c, false);
    // The scale picks one of a fixed set of folders: 1.25 already takes "4" instead of staying
    // with "2".
    EXPECT_STREQ(studio::chromeIconSizeFolder(1.0f), "2");
    EXPECT_STREQ(studio::chromeIconSizeFolder(0.8f), "1");
    EXPECT_STREQ(studio::chromeIconSizeFolder(1.25f), "4");
}

TEST_F(ShellTest, ThePinKeepsTheWindowOnTopAndIsRemembered) {
    studio::ShellWindows w = build();
    studio::StudioChrome& c = *studio::shellState().chrome;
    wl::Rect client{};
    wl::getClientRect(c.window, client);
    // The click is placed from the real client width, ten pixels in from the right edge. The
    // button press alone toggles the pin, with no release needed, and the result is checked
    // without pumping messages.
    wl::sendMessage(c.window, wl::WM_LBUTTONDOWN, 0, wl::makePointParam(client.right - 10, 10));
    EXPECT_TRUE(wl::isTopmost(w.main));
    EXPECT_EQ(storage::readViewerSetting("alwaysOnTop", ""), "1");
    wl::sendMessage(c.window, wl::WM_LBUTTONDOWN, 0, wl::makePointParam(client.right - 10, 10));
    EXPECT_FALSE(wl::isTopmost(w.main));
    // Unpinning stores an explicit "0"; the empty default passed to the read would expose a
    // setting that was removed or never written.
    EXPECT_EQ(storage::readViewerSetting("alwaysOnTop", ""), "0");
}

TEST_F(ShellTest, AnUnreadableIconIsSkippedAndAReadableOneLoaded) {
    build();
    studio::StudioChrome& c = *studio::shellState().chrome;
    fs::path icons = folder() / "icons";
    fs::create_directories(icons / "2");
    // The temporary stream closes at the end of the statement, so the bad bytes are on disk before
    // the load runs.
    std::ofstream(icons / "2" / "k4_pin.png") << "not a png";
    wl::Bitmap image(4, 4);
    // This icon lies in the root folder, outside the size folders, so the loader has to look there
    // too.
    ASSERT_TRUE(image.savePng((icons / "k4_teapot.png").string()));
    EXPECT_NO_THROW(studio::loadChromeIconPngs(c, icons.string()));
    // Icons are keyed by file name without extension, and a failed decode must not leave an empty
    // entry behind.
    EXPECT_EQ(c.iconPngs.count("k4_pin"), 0u);
    EXPECT_EQ(c.iconPngs.count("k4_teapot"), 1u);
}

TEST_F(ShellTest, TheEmptyStudioGreysSceneControlsAndMenusAndPaintsItsScreen) {
    // Stored before the shell is built so that the empty screen has one recent row to list. The
    // test creates no file at that path; the stored text is enough for the row.
    storage::writeViewerSetting("recentHalcyte1", (folder() / "a" / "Kitchen.halcyte").string());
    studio::ShellWindows w = build();
    studio::StudioShellState& s = studio::shellState();
    wl::enableWindow(s.denoiserButton, false);  // disabled before: stays out of the list
    // The capture has to exist before the empty state is shown, or the line counted below would be
    // missed.
    test_support::LogCapture log;
    studio::showEmptyState();
    EXPECT_TRUE(studio::isEmptyStudio());
    EXPECT_EQ(log.count("EMPTY STATE greyed_controls="), 1u);
    EXPECT_FALSE(wl::isWindowEnabled(s.homeButton));
    EXPECT_TRUE(wl::isWindowEnabled(s.leftTabs[1])) << "an allowed tab on the shell stays enabled";
    EXPECT_TRUE(wl::isWindowEnabled(s.statusWindow));
    EXPECT_EQ(std::count(studio::greyedControls().begin(), studio::greyedControls().end(), s.denoiserButton), 0);
    EXPECT_EQ(wl::getWindowText(s.statusWindow), studio::kNoSceneStatusLine);
    // Menus: Tools needs a scene throughout, File keeps Open.
    wl::MenuItemInfo file, tools;
    wl::getMenuItemInfo(s.chrome->menuBar, 0, file);
    wl::getMenuItemInfo(s.chrome->menuBar, 3, tools);
    EXPECT_EQ(file.state & wl::MFS_GRAYED, 0u);
    EXPECT_NE(tools.state & wl::MFS_GRAYED, 0u);
    // The screen: background, the Open button and one recent row as items.
    wl::WindowHandle screen = studio::emptyStateWindow();
    ASSERT_TRUE(screen);
    wl::updateAllWindows();
    wl::Bitmap* shot = wl::windowImage(w.main);
    ASSERT_NE(shot, nullptr);
    // The checks and the click below index items 0 and 1, so a wrong count must stop the test
    // here.
    ASSERT_EQ(studio::emptyStateItems().size(), 2u);
    EXPECT_EQ(studio::emptyStateItems()[0].command, 111);
    EXPECT_EQ(studio::emptyStateItems()[1].command, 3610);
    wl::Rect vp = studio::shellViewportRect();
    EXPECT_EQ(shot->pixel(vp.left + 5, vp.top + 5), 0x1C1C1Cu);
    // Item rectangles are relative to the empty screen's own window. Reading the main window's
    // image therefore adds the viewport's origin, while the click sent to the screen uses them as
    // they are.
    const wl::Rect& open = studio::emptyStateItems()[0].rect;
    EXPECT_EQ(shot->pixel(vp.left + (open.left + open.right) / 2, vp.top + open.top + 3), 0xA65508u) << "the Open button";
    // A click on the second row posts the recent file's command.
    wl::sendMessage(screen, wl::WM_LBUTTONUP, 0, wl::makePointParam(studio::emptyStateItems()[1].rect.left + 5, studio::emptyStateItems()[1].rect.top + 5));
    wl::Message m;
    bool posted = false;
    // The queue is drained by hand without dispatching, so the command is seen but not carried
    // out. Pumping here would let the main window act on it.
    while (wl::peekMessage(m, true))
        if (m.window == w.main && m.message == wl::WM_COMMAND && m.wParam == 3610) posted = true;
    EXPECT_TRUE(posted);
    // Leaving gives back what was greyed, not more.
    EXPECT_TRUE(studio::leaveEmptyState());
    EXPECT_TRUE(wl::isWindowEnabled(s.homeButton));
    EXPECT_FALSE(wl::isWindowEnabled(s.denoiserButton));
    wl::getMenuItemInfo(s.chrome->menuBar, 3, tools);
    EXPECT_EQ(tools.state & wl::MFS_GRAYED, 0u);
    // A second leave finds no empty state to end and reports that with false.
    EXPECT_FALSE(studio::leaveEmptyState());
}

// A greyed control takes no pointer input; its parent shows the "open a scene" tip just
// under it, moves it to the next greyed control, and hides it elsewhere and on leaving.
TEST_F(ShellTest, AGreyedControlShowsTheOpenASceneTipUnderIt) {
    studio::ShellWindows w = build();
    studio::StudioShellState& s = studio::shellState();
    studio::showEmptyState();
    pump();
    wl::WindowHandle tip = studio::emptyStateTooltip();
    ASSERT_NE(tip, 0u);
    // Takes a screen position and returns the tip's text, which is empty while the tip is hidden.
    // One pump is enough, as this tip appears without the wait that the chrome's tips need.
    auto moveTo = [&](wl::Point screen) {
        wl::injectMouse(wl::WM_MOUSEMOVE, screen);
        pump();
        return wl::shownTooltipText(tip);
    };
    auto centre = [](wl::WindowHandle c) {
        wl::Rect r{};
        wl::getWindowRect(c, r);
        return wl::Point{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    };
    const std::string text = "Open a scene first (File > Open, Ctrl+O)";
    ASSERT_FALSE(wl::isWindowEnabled(s.homeButton));
    EXPECT_EQ(moveTo(centre(s.homeButton)), text);
    wl::Rect home{}, shown{};
    wl::getWindowRect(s.homeButton, home);
    wl::getWindowRect(tip, shown);
    // The offset is taken from the control's screen rectangle: a button with left 100 and bottom
    // 60 puts the tip at 108, 62.
    EXPECT_EQ(shown.left, home.left + 8);
    EXPECT_EQ(shown.top, home.bottom + 2);
    wl::updateAllWindows();
    wl::Bitmap* image = wl::windowImage(tip);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->pixel(3, image->height / 2), 0x303030u) << "the dark tip";
    ASSERT_FALSE(wl::isWindowEnabled(s.pauseButton));
    EXPECT_EQ(moveTo(centre(s.pauseButton)), text);
    wl::Rect pause{};
    wl::getWindowRect(s.pauseButton, pause);
    wl::getWindowRect(tip, shown);
    EXPECT_EQ(shown.left, pause.left + 8) << "the tip moved to the next greyed control";
    ASSERT_TRUE(wl::isWindowEnabled(s.leftTabs[1]));
    EXPECT_EQ(moveTo(centre(s.leftTabs[1])), "") << "an enabled control hides it";
    // The tip is brought back first, so that the empty text after the next move proves it was
    // hidden by leaving the window.
    EXPECT_EQ(moveTo(centre(s.homeButton)), text);
    wl::Rect main{};
    wl::getWindowRect(w.main, main);
    EXPECT_EQ(moveTo({main.right + 50, main.bottom + 50}), "") << "leaving the window hides it";
    // Shown once more so that the empty state is left with the tip up. The handle saved earlier
    // then tells whether the window itself was destroyed, besides the accessor returning 0.
    EXPECT_EQ(moveTo(centre(s.homeButton)), text);
    EXPECT_TRUE(studio::leaveEmptyState());
    EXPECT_FALSE(wl::isWindow(tip));
    EXPECT_EQ(studio::emptyStateTooltip(), 0u);
}

// The chrome's tips sit over their buttons: the right-hand buttons move with the width,
// and on the high-quality page the tools have none.
TEST_F(ShellTest, ChromeTipsFollowTheButtonsWhenTheWindowResizes) {
    build();
    studio::StudioChrome& c = *studio::shellState().chrome;
    ASSERT_NE(c.tooltip, 0u);
    auto hover = [&](int x, int y) {
        wl::injectMouse(wl::WM_MOUSEMOVE, wl::clientToScreen(c.window, {x, y}));
        pump();
        // The first pump delivers the move; the offset is then advanced so that the second pump
        // finds the tip's delay elapsed, without a real wait.
        g_offset += 600;
        pump();
        return wl::shownTooltipText(c.tooltip);
    };
    wl::Rect client{};
    wl::getClientRect(c.window, client);
    const int cw = client.width();
    // On a 1600-pixel strip this is x 1542, inside the 1523 to 1560 range of button 107.
    EXPECT_EQ(hover(cw - 58, 50), "High Quality Render (Ctrl+R)");
    const wl::Rect viewport = studio::shellViewportRect();
    wl::injectMouse(wl::WM_MOUSEMOVE, wl::clientToScreen(studio::shellMainWindow(), {viewport.left + 50, viewport.top + 50}));
    pump();
    EXPECT_EQ(wl::shownTooltipText(c.tooltip), "") << "leaving the strip hides the tip";
    EXPECT_EQ(hover(26, 50), "Select: click a surface to select it");
    wl::Rect r{};
    wl::getWindowRect(studio::shellMainWindow(), r);
    // With SWP_NOMOVE the two zeros are ignored, so only the width changes.
    wl::setWindowPos(studio::shellMainWindow(), 0, 0, r.width() - 200, r.height(), wl::SWP_NOMOVE | wl::SWP_NOZORDER);
    pump();
    wl::getClientRect(c.window, client);
    // The positions below hold only if the strip narrowed by exactly as much as the window. From
    // 1600 to 1400, the button's centre goes from 1542 to 1342, which is cw - 258 with cw still
    // the old width.
    ASSERT_EQ(client.width(), cw - 200);
    EXPECT_EQ(hover(cw - 258, 50), "High Quality Render (Ctrl+R)");
    EXPECT_EQ(hover(cw - 58, 50), "") << "no tool where the button was";
    studio::setChromeHighQualityPage(c, true);
    EXPECT_EQ(hover(26, 50), "") << "the tools are gone on the high-quality page";
    EXPECT_EQ(hover(cw - 258, 50), "High Quality Render (Ctrl+R)");
}

}  // namespace
