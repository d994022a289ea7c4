// Where the shell puts its regions, how layout batches nest, and a DPI change.

#include "shell_fixture.h"

#include "studio/shell/shell_layout.h"
#include "ui/layout_batch.h"
#include "ui/numeric_row.h"
#include "ui/shell_services.h"
#include "ui/ui_scale.h"

namespace {

using namespace shell_test;

// Calls the region function directly, with no window. In the first case 914 wide gives 914 * 9 /
// 16 = 514 high, and 216 centres that in a room running from 105 to 841. Divisions drop the
// fraction, so the expected values must be worked out the same way.
TEST(ShellLayout, ViewportRegionKeepsSixteenByNineInsideItsRoom) {
    struct Case {
        int width, height;
        bool hq;
        wl::Rect expected;
    };
    const Case cases[] = {
        {1600, 900, false, {343, 216, 343 + 914, 216 + 514}},
        // A very short window: the room never drops below 180 high, the width follows.
        {1600, 200, false, {343 + (914 - 320) / 2, 105, 343 + (914 - 320) / 2 + 320, 105 + 180}},
        // The high-quality page reserves 1018 DIPs beside the viewport and starts at 70.
        {1600, 900, true, {343, 70 + (772 - 327) / 2, 343 + 582, 70 + (772 - 327) / 2 + 327}},
    };
    for (const Case& c : cases) {
        // The last argument is 0 here. The built shell in the next test gives the viewport a top
        // of 198 instead of 216, because its 36-unit bar shortens the room and centring halves the
        // difference.
        wl::Rect r = studio::viewportRegion(c.width, c.height, c.hq, 0);
        EXPECT_EQ(r, c.expected) << c.width << "x" << c.height << " hq=" << c.hq;
    }
}

TEST_F(ShellTest, AFullHdClientPlacesViewportStatusBarAndTabs) {
    studio::ShellWindows w = build();
    wl::setWindowPos(w.main, 0, 0, 1600, 900, wl::SWP_NOZORDER);
    pump();
    wl::Rect vp = studio::shellViewportRect();
    // The collapsed animation bar (36 units) above the status bar takes its room from the viewport's.
    EXPECT_EQ(vp, (wl::Rect{343, 198, 343 + 914, 198 + 514}));
    const studio::StudioShellState& s = studio::shellState();
    wl::Rect status{};
    wl::getWindowRect(s.statusWindow, status);
    // Window rectangles come back in screen coordinates, so they are mapped into the main window's
    // client area before being compared with layout positions.
    status = wl::mapRectToClient(0, w.main, status);
    EXPECT_EQ(status, (wl::Rect{0, 874, 1600, 900}));
    wl::Rect states{};
    wl::getWindowRect(s.rightTabs[3], states);
    states = wl::mapRectToClient(0, w.main, states);
    // Tab 3 starts 276 into the 331-wide right panel and is 55 wide, so it ends exactly at the
    // window's right edge: 1545 to 1600.
    EXPECT_EQ(states, (wl::Rect{1600 - 331 + 276, 70, 1600 - 331 + 276 + 55, 105}));
    EXPECT_FALSE(wl::isWindowVisible(s.helpLabel)) << "the help label stays hidden";
    EXPECT_FALSE(wl::isWindowVisible(s.beautyLabel));
    // Pending paints have to run before the image is read, or the pixels could predate the layout.
    wl::updateAllWindows();
    wl::Bitmap* shot = wl::windowImage(w.main);
    int stray = 0;
    // The rows start below the tab strip, which ends at 105, and stop above the status bar at 874.
    // The columns cover the 331 of the left panel. Each pixel that differs from the panel colour
    // adds one.
    for (int y = 110; y < 860; ++y)
        for (int x = 0; x < 331; ++x) stray += shot->pixel(x, y) != 0x272727;
    EXPECT_EQ(stray, 0) << "nothing is drawn on the empty left panel";
    // The chrome spans the width, 70 high.
    wl::Rect chrome{};
    wl::getClientRect(s.chrome->window, chrome);
    EXPECT_EQ(chrome.width(), 1600);
    EXPECT_EQ(chrome.height(), 70);
}

// The viewport bar from x 511: view mode, CC, Guides, Region and Clay first, then the denoiser
// group, and nothing of the bar reaches the right panel's tabs.
TEST_F(ShellTest, TheViewportBarPlacesItsGroupsInOrderAndKeepsOffTheRightTabs) {
    studio::ShellWindows w = build();
    // Both widths expect the same x positions, because the bar is laid out from the left. Only the
    // limit at the right tabs moves, from 1269 to 1589.
    for (int width : {1600, 1920}) {
        wl::setWindowPos(w.main, 0, 0, width, 900, wl::SWP_NOZORDER);
        pump();
        // A missing control is recorded as a failure and yields an empty rectangle, so the
        // remaining controls are still checked.
        auto rect = [&](int id) {
            wl::WindowHandle c = wl::getDlgItem(w.main, id);
            EXPECT_NE(c, 0u) << "control " << id;
            wl::Rect r{};
            if (c) wl::getWindowRect(c, r);
            return wl::mapRectToClient(0, w.main, r);
        };
        struct Case {
            int id, x, width;
        };
        // View mode 865, CC 866, Guides 1639, Region 2970, Clay 2840, Denoiser 540.
        const Case cases[] = {{865, 511, 108}, {866, 623, 36}, {1639, 663, 72}, {2970, 739, 82}, {2840, 825, 60}, {540, 889, 128}};
        for (const Case& c : cases) {
            const wl::Rect r = rect(c.id);
            EXPECT_EQ(r.left, c.x) << "control " << c.id << " at width " << width;
            EXPECT_EQ(r.width(), c.width) << "control " << c.id;
            EXPECT_EQ(r.top, 75);
            EXPECT_TRUE(wl::isWindowVisible(wl::getDlgItem(w.main, c.id))) << "control " << c.id << " at width " << width;
        }
        const int rightTabs = width - 331;
        for (wl::WindowHandle c : wl::descendantWindows(w.main)) {
            // Descendants include controls nested inside other controls; only visible direct
            // children of the main window are placed by this check's coordinates.
            if (wl::getParent(c) != w.main || !wl::isWindowVisible(c)) continue;
            wl::Rect r{};
            wl::getWindowRect(c, r);
            r = wl::mapRectToClient(0, w.main, r);
            if (r.top < 70 || r.top > 80 || r.left < 335 || r.left >= rightTabs) continue;  // not a bar control
            EXPECT_LE(r.right, rightTabs) << "control " << wl::getDlgCtrlID(c) << " runs into the right tabs at width " << width;
        }
    }
}

// At every UI scale the exposure row holds its widest value beside its key cells, between the
// Home button and the view mode button; and in a window only 1067 DIPs wide (1600 pixels at
// 1.5) the bar's groups keep off one another and off the right tabs, the view mode button
// staying where it is.
TEST_F(ShellTest, TheViewportBarFitsItsTextsAndItsWindowAtEveryUiScale) {
    studio::ShellWindows w = build();
    wl::setWindowPos(w.main, 0, 0, 1600, 900, wl::SWP_NOZORDER);
    pump();
    const auto clientRect = [&](wl::WindowHandle c) {
        wl::Rect r{};
        if (c) wl::getWindowRect(c, r);
        return wl::mapRectToClient(0, w.main, r);
    };
    // These give scales of 1, 1.5 and 2.
    for (unsigned dpi : {96u, 144u, 192u}) {
        const float s = static_cast<float>(dpi) / 96.0f;
        // The suggested size grows with the scale, so the window keeps 1920 by 1000 DIPs and only
        // the text and control sizes are put to the test. The message carries a pointer to this
        // local, which is valid because sendMessage returns only after the handler has run.
        wl::Rect suggested{0, 0, scaled(1920, s), scaled(1000, s)};
        wl::sendMessage(w.main, wl::WM_DPICHANGED, wl::makeLong(dpi, dpi), reinterpret_cast<std::intptr_t>(&suggested));
        pump();
        // Stops the test on a mismatch, since every measurement below is worked out with s.
        ASSERT_FLOAT_EQ(studio::shellState().uiScale, s);
        const wl::Rect exposure = clientRect(studio::shellState().exposureRow);
        // The width needed is measured with the shell's current font, so it has to be read again
        // after each DPI change. The text is the one for -16 EV.
        const int need = numericRowWidthFor(studio::shellState().uiFont, s, "", numeric_row::valueText(-16, false, " EV"), true);
        EXPECT_GE(exposure.width(), need) << "at scale " << s;
        EXPECT_GT(exposure.left, clientRect(studio::shellState().homeButton).right) << "at scale " << s;
        EXPECT_LT(exposure.right, clientRect(wl::getDlgItem(w.main, 865)).left) << "at scale " << s;
    }

    wl::Rect suggested{0, 0, 1600, 900};
    wl::sendMessage(w.main, wl::WM_DPICHANGED, wl::makeLong(144, 144), reinterpret_cast<std::intptr_t>(&suggested));
    pump();
    ASSERT_FLOAT_EQ(studio::shellState().uiScale, 1.5f);
    wl::Rect client{};
    wl::getClientRect(w.main, client);
    // Taken from the real client width rather than from the 1600 suggested, so the limit follows
    // whatever size the window ended up with.
    const int rightTabs = client.width() - scaled(331, 1.5f);
    std::vector<std::pair<int, wl::Rect>> bar;
    for (wl::WindowHandle c : wl::descendantWindows(w.main)) {
        if (wl::getParent(c) != w.main || !wl::isWindowVisible(c)) continue;
        const wl::Rect r = clientRect(c);
        if (r.top < scaled(70, 1.5f) || r.top > scaled(80, 1.5f) || r.left < scaled(335, 1.5f) || r.left >= rightTabs) continue;
        EXPECT_LE(r.right, rightTabs) << "control " << wl::getDlgCtrlID(c) << " runs into the right tabs";
        bar.emplace_back(wl::getDlgCtrlID(c), r);
    }
    // Compares each pair once. Rectangles that merely share an edge have an empty intersection and
    // pass.
    for (std::size_t i = 0; i < bar.size(); ++i)
        for (std::size_t j = i + 1; j < bar.size(); ++j)
            EXPECT_TRUE(wl::intersectRect(bar[i].second, bar[j].second).empty())
                << "control " << bar[i].first << " over control " << bar[j].first;
    EXPECT_TRUE(wl::isWindowVisible(wl::getDlgItem(w.main, 865)));
    EXPECT_EQ(clientRect(wl::getDlgItem(w.main, 865)).left, scaled(511, 1.5f));
    // The scale was changed through the shell, so it is set back to 1 and the pending scale
    // cleared; other tests here compare unscaled coordinates.
    setGlobalUiScale(1.0f);
    setPendingDpiScale(0);
}

TEST_F(ShellTest, NestedBatchesApplyNothingUntilTheOuterCommit) {
    studio::ShellWindows w = build();
    wl::WindowHandle home = studio::shellState().homeButton;
    LayoutBatch& batch = LayoutBatch::current();
    // From here on moveControl and showControl are only collected. Each open needs its own commit,
    // and just the one that closes the outermost level touches the windows.
    batch.open();
    moveControl(home, 10, 20, 30, 40, true);
    batch.open();  // a tab switch inside the pass
    showControl(home, wl::SW_HIDE);
    batch.commit();
    wl::Rect r{};
    wl::getWindowRect(home, r);
    r = wl::mapRectToClient(0, w.main, r);
    // Checks that both kinds of change are held back: the move made before the inner open and the
    // hide made inside it.
    EXPECT_NE(r.left, 10) << "the inner commit applied the move";
    EXPECT_TRUE(wl::isWindowVisible(home));
    batch.commit();
    wl::getWindowRect(home, r);
    r = wl::mapRectToClient(0, w.main, r);
    // The move was given as position and size, so 10, 20, 30, 40 becomes the edges 10, 20, 40, 60.
    EXPECT_EQ(r, (wl::Rect{10, 20, 40, 60}));
    EXPECT_FALSE(wl::isWindowVisible(home));
    // A batch left by an exception is committed on the way out.
    try {
        // The scope opens the batch and its destructor commits during unwinding. Without that the
        // batch would stay open and later layout changes would keep being held back.
        LayoutBatchScope scope;
        moveControl(home, 1, 2, 3, 4, true);
        throw std::runtime_error("x");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(batch.isOpen());
}

TEST_F(ShellTest, ADpiChangeScalesTheLayoutAndTheSameScaleOnlyLaysOut) {
    studio::ShellWindows w = build();
    wl::setWindowPos(w.main, 0, 0, 1600, 900, wl::SWP_NOZORDER);
    pump();
    wl::Font before = studio::shellState().uiFont;
    // 96 is the DPI already in use, so the layout runs again but the font handle must stay the
    // same one.
    wl::sendMessage(w.main, studio::kMsgDpiRelayout, 96, 0);
    EXPECT_EQ(studio::shellState().uiFont, before) << "the same scale keeps the font";
    // 3200 by 1800 at 192 DPI is the same 1600 by 900 DIPs as before, so every viewport edge
    // should be exactly doubled: 343 to 686 and 198 to 396.
    wl::Rect suggested{0, 0, 3200, 1800};
    wl::sendMessage(w.main, wl::WM_DPICHANGED, wl::makeLong(192, 192), reinterpret_cast<std::intptr_t>(&suggested));
    pump();
    EXPECT_FLOAT_EQ(studio::shellState().uiScale, 2.0f);
    EXPECT_NE(studio::shellState().uiFont, before);
    EXPECT_EQ(studio::shellViewportRect(), (wl::Rect{686, 396, 686 + 1828, 396 + 1028}));
    setGlobalUiScale(1.0f);
    setPendingDpiScale(0);
}

}  // namespace

namespace {

using namespace shell_test;

TEST_F(ShellTest, ACloseWaitingDuringARebuildClosesTheRebuiltShell) {
    studio::ShellWindows first = build();
    // Capturing starts after the first build, so the single build line counted below belongs to
    // the rebuild.
    test_support::LogCapture log;
    // Posted rather than sent, and not pumped, so the close is still in the queue when the rebuild
    // begins.
    wl::postMessage(first.main, wl::WM_CLOSE, 0, 0);
    StudioProject next;
    next.scenePath = writeScene("next");
    // Passing the existing main window is what asks for it to be reused instead of a new one being
    // created.
    studio::ShellWindows second = studio::buildStudioShell(nullptr, camera_, next, 8, first.main);
    EXPECT_EQ(second.main, first.main) << "the main window is reused";
    EXPECT_EQ(log.count("SHELL CLOSE carried over to the next scene"), 1u);
    EXPECT_EQ(log.count("SHELL BUILD ms="), 1u);
    // This looks at the last line captured, so it also requires that nothing is logged after the
    // build line.
    EXPECT_NE(log.lines().back().find("reuse=1"), std::string::npos);
    ::setenv("HALCYTE_NO_CLOSE_PROMPT", "1", 1);
    // The carried-over close is handled only here. The variable set above keeps it from stopping
    // at a question.
    pump();
    ::unsetenv("HALCYTE_NO_CLOSE_PROMPT");
    EXPECT_FALSE(wl::isWindow(first.main)) << "the carried-over close closed the new shell";
}

TEST_F(ShellTest, AMaterialCountOutsideItsRangeFailsBeforeAnyWindowExists) {
    for (unsigned count : {0u, 65536u}) {
        // The inner catch checks the message and throws again, so that the outer EXPECT_THROW
        // still sees the exception.
        EXPECT_THROW(
            try { studio::buildStudioShell(nullptr, camera_, StudioProject(), count, 0); } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Invalid validated scene material count");
                throw;
            },
            std::runtime_error);
        // No shell is built earlier in this test, so a handle here would mean the count was
        // checked too late.
        EXPECT_EQ(studio::shellMainWindow(), 0u);
    }
}

}  // namespace
