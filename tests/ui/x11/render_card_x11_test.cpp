// The render progress card on a real X server: a shaped, see-through pop-up over the main
// window that never takes the focus; xdotool's click on Stop and save reaches the main
// window as command 115; the saved card asks for attention while the studio is behind; the
// exposure notice has two 172-wide buttons and asks for nothing. Screenshots of each card
// are written beside the test binary and read back from the PNG.

#include <gtest/gtest.h>

#include "xvfb_server.h"

#include "platform/wl/backend.h"
#include "platform/wl/input.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"
#include "platform/wl/window_manager.h"
#include "ui/queue/render_job_host.h"
#include "ui/queue/render_progress_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace {

using namespace render_progress_ui;

// Pixel values as 0xRRGGBB. kMainBlue has to match the colour the main window's WM_PAINT fills
// with, because the tests recognise the main window around the card by it.
constexpr std::uint32_t kCardGrey = 0x272727, kAccent = 0xE87D0D, kMainBlue = 0x1030C0;

class X11RenderCard : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip leaves SetUp here, yet TearDown still runs, which is why it checks main_ and
        // screen_ before releasing them.
        if (!x_.running()) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(wl::useX11Backend(x_.display()));
        wl::resetInputState();
        // A connection of the test's own, used for screenshots and separate from the backend's.
        screen_ = XOpenDisplay(x_.display().c_str());
        wl::WindowClass cls;
        cls.name = "CardTestMain";
        // The lambda captures nothing: the class stays registered after the fixture that
        // registered it is gone, so the procedure records into static storage instead of members.
        // Commands and clicks are noted and then still go on to defWindowProc.
        cls.procedure = [](wl::WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) -> std::intptr_t {
            if (m == wl::WM_COMMAND) commands().push_back(static_cast<std::uint32_t>(wp));
            if (m == wl::WM_LBUTTONDOWN) ++mainClicks();
            if (m == wl::WM_PAINT) {
                wl::PaintStruct ps;
                wl::Dc* dc = wl::beginPaint(h, ps);
                wl::Rect r{};
                wl::getClientRect(h, r);
                dc->fillRect(r, wl::rgb(0x10, 0x30, 0xC0));
                wl::endPaint(h, ps);
                return 0;
            }
            return wl::defWindowProc(h, m, wp, lp);
        };
        if (!wl::isClassRegistered(cls.name)) wl::registerClass(cls);
        // The list is shared by all tests of the process, so commands from an earlier one must go.
        commands().clear();
        // At 100, 100 with size 1000 x 700 the centre is (600, 450), the point where later tests
        // look for the card.
        main_ = wl::createWindowEx(0, "CardTestMain", "Card test main", wl::WS_CAPTION, 100, 100, 1000, 700, 0, 0);
        wl::showWindow(main_, wl::SW_SHOW);
        render_queue::renderJobHost() = {};
        // The callback holds this fixture's pointer, so TearDown has to reset the host before the
        // fixture dies.
        render_queue::renderJobHost().mainWindow = [this] { return main_; };
        // The condition never holds, so this simply answers messages for 200 ms to let the window
        // appear and paint.
        pumpUntil([] { return false; }, std::chrono::milliseconds(200));
    }
    // The card goes first, while its main window and host still exist, and the headless backend
    // comes back last, after the windows made on the X11 backend are destroyed.
    void TearDown() override {
        destroyRenderProgressWindow();
        render_queue::renderJobHost() = {};
        if (main_) wl::destroyWindow(main_);
        if (screen_) XCloseDisplay(screen_);
        wl::useHeadlessBackend();
    }
    static std::vector<std::uint32_t>& commands() {
        static std::vector<std::uint32_t> list;
        return list;
    }
    static int& mainClicks() {
        static int n = 0;
        return n;
    }
    // Answers messages (and shows what is due) until `done` or the time is up.
    bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        const auto until = std::chrono::steady_clock::now() + limit;
        // Each pass empties the queue, syncs and then tests the condition before the deadline, so
        // the condition is tried at least once even with a tiny limit. Clicks from xdotool reach
        // the window procedure through this loop, so a test must pump before it looks for their
        // effect.
        for (;;) {
            wl::Message m;
            while (wl::peekMessage(m, true)) wl::dispatchMessage(m);
            wl::syncX11();
            if (done()) return true;
            if (std::chrono::steady_clock::now() >= until) return false;
            // The short wait also keeps conditions polled that no message announces, such as
            // window manager properties.
            wl::waitForInput(std::chrono::milliseconds(20));
        }
    }
    // The card's screen rectangle for a height.
    wl::Rect cardOf(int height) {
        // The card is 480 wide and centred on the main window. For height 168 and a main window
        // spanning 100 to 1100 by 100 to 800, it starts at (360, 366).
        wl::Rect m{};
        wl::getWindowRect(main_, m);
        const int left = (m.left + m.right - 480) / 2, top = (m.top + m.bottom - height) / 2;
        return {left, top, left + 480, top + height};
    }
    // A screenshot of the root window's rectangle, written as PNG and read back.
    std::unique_ptr<wl::Bitmap> screenshot(const wl::Rect& r, const std::string& name) {
        XImage* image = XGetImage(screen_, DefaultRootWindow(screen_), r.left, r.top, r.width(), r.height(), AllPlanes, ZPixmap);
        if (!image) return nullptr;
        wl::Bitmap shot(r.width(), r.height());
        // The copy goes pixel by pixel because the XImage has its own layout; the mask keeps the
        // 24 colour bits. The stride counts pixels, not bytes.
        for (int y = 0; y < r.height(); ++y)
            for (int x = 0; x < r.width(); ++x)
                shot.pixels()[y * shot.stride() + x] = static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF;
        XDestroyImage(image);
        shot.markDirty();
        const std::string path = std::string(HALCYTE_TEST_BINARY_DIR) + "/" + name + ".png";
        if (!shot.savePng(path)) return nullptr;
        // Returning the reloaded file rather than the bitmap in memory makes the colour checks
        // cover the PNG round trip as well.
        return wl::Bitmap::loadPng(path);
    }
    // xprop needs the X window id, not the kit's handle. The result is its printed text, so
    // callers search it for a substring.
    std::string property(wl::WindowHandle w, const char* name) {
        std::string out;
        x_.run("xprop", {"-id", std::to_string(wl::x11WindowOf(w)), name}, &out);
        return out;
    }
    // The fraction agrees with 32 of 64 samples and puts the end of the filled bar at the card's
    // middle.
    Progress progress() {
        Progress p;
        p.title = "Rendering high-quality image";
        p.fraction = 0.5;
        p.elapsedSeconds = 20;
        p.samplesDone = 32;
        p.samplesTotal = 64;
        p.canStopAndSave = true;
        return p;
    }

    XvfbServer x_;
    Display* screen_ = nullptr;
    wl::WindowHandle main_ = 0;
};

TEST_F(X11RenderCard, ProgressCardIsShapedSeeThroughAndItsStopAndSaveReachesTheMainWindow) {
    updateRenderProgressWindow(progress());
    const wl::Rect c = cardOf(168);
    // Showing the card does not mean it is on screen yet, so the test waits for its grey at a
    // point free of controls before taking the screenshot.
    ASSERT_TRUE(pumpUntil([&] { return x_.rootPixel(c.left + 40, c.top + 100) == kCardGrey; }));
    auto shot = screenshot(c, "render_card_progress");
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->width, 480);
    EXPECT_EQ(shot->pixel(0, 0), kMainBlue) << "the corner lies outside the card's shape";
    EXPECT_EQ(shot->pixel(479, 167), kMainBlue);
    EXPECT_EQ(shot->pixel(240, 0), 0x525252u) << "the outline";
    EXPECT_EQ(shot->pixel(0, 84), 0x525252u);
    EXPECT_EQ(shot->pixel(40, 100), kCardGrey);
    // The bar runs from 18 to 462, the card's width less an 18-pixel margin on each side. Half of
    // its 444 pixels ends at 240, so 28 is filled and 452 is not.
    EXPECT_EQ(shot->pixel(18 + 10, 56), kAccent) << "the bar's filled half";
    EXPECT_EQ(shot->pixel(462 - 10, 56), 0x1C1C1Cu) << "the bar's track";
    // Stop and save, the primary button left of Cancel.
    EXPECT_EQ(shot->pixel(462 - 88 - 8 - 124 + 6, 136), kAccent);

    wl::WindowHandle cardWindow = wl::windowFromPoint({c.left + 40, c.top + 100});
    const std::string opacity = property(cardWindow, "_NET_WM_WINDOW_OPACITY");
    // The property scales opacity to 32 bits: 242 of 255 becomes 4076008178. It is a hint for a
    // compositor, which is why the card's colours above can still be read unblended.
    EXPECT_NE(opacity.find(std::to_string(242ul * 0xFFFFFFFFul / 255ul)), std::string::npos) << opacity;

    // 62 is half the button's width, so the click lands at its middle, 304 pixels into the card.
    const int x = c.left + 462 - 88 - 8 - 62, y = c.top + 136;
    ASSERT_EQ(x_.run("xdotool", {"mousemove", std::to_string(x), std::to_string(y), "click", "1"}), 0);
    ASSERT_TRUE(pumpUntil([] { return !commands().empty(); }));
    EXPECT_EQ(commands(), (std::vector<std::uint32_t>{115}));
    EXPECT_EQ(wl::getForegroundWindow(), main_) << "the click leaves the keyboard with the main window";
}

TEST_F(X11RenderCard, SavedCardAsksForAttentionWhileTheStudioIsBehind) {
    // Placed beyond the main window's right and bottom edges, it can take the foreground without
    // covering the card.
    wl::WindowHandle other = wl::createWindowEx(0, "CardTestMain", "Other", wl::WS_CAPTION, 1200, 800, 200, 100, 0, 0);
    wl::showWindow(other, wl::SW_SHOW);
    // The main window has to have lost the foreground before the result is shown, since the
    // request for attention depends on it.
    ASSERT_TRUE(pumpUntil([&] { return wl::getForegroundWindow() == other; }));
    Result saved;
    saved.file = "/renders/hall.png";
    saved.target = saved.file;
    showResult(saved);
    ASSERT_TRUE(pumpUntil([&] { return property(main_, "_NET_WM_STATE").find("_NET_WM_STATE_DEMANDS_ATTENTION") != std::string::npos; }));
    wl::Rect shown{};
    ASSERT_TRUE(pumpUntil([&] {
        wl::WindowHandle w = wl::windowFromPoint({600, 450});
        return w && w != main_ && wl::getWindowRect(w, shown);
    }));
    // The saved card's height is taken from the window itself, but its position is computed, so
    // the wait below also checks that the card is centred.
    const wl::Rect c = cardOf(shown.height());
    ASSERT_TRUE(pumpUntil([&] { return x_.rootPixel(c.left + 5, c.top + 40) == kCardGrey; }));
    auto shot = screenshot(c, "render_card_saved");
    ASSERT_TRUE(shot);
    // Open folder (primary) then Close along the bottom.
    EXPECT_EQ(shot->pixel(462 - 88 - 8 - 112 + 6, shown.height() - 18 - 14), kAccent);
    // This is the middle of Close, where label pixels may lie, so it just has to differ from the
    // accent.
    EXPECT_NE(shot->pixel(462 - 44, shown.height() - 18 - 14), kAccent);
    // Activating the main window has to withdraw the request for attention.
    wl::setActiveWindow(main_);
    EXPECT_TRUE(pumpUntil([&] { return property(main_, "_NET_WM_STATE").find("DEMANDS_ATTENTION") == std::string::npos; }));
    wl::destroyWindow(other);
}

TEST_F(X11RenderCard, AClosedSavedCardLetsClicksThroughToTheMainWindow) {
    Result saved;
    saved.file = "/renders/hall.png";
    saved.target = saved.file;
    showResult(saved);
    wl::Rect shown{};
    ASSERT_TRUE(pumpUntil([&] {
        const wl::WindowHandle w = wl::windowFromPoint({600, 450});
        // Waiting for the grey as well as the window makes sure the card is painted before it is
        // clicked.
        return w && w != main_ && wl::getWindowRect(w, shown) && x_.rootPixel(shown.left + 5, shown.top + 40) == kCardGrey;
    }));
    const auto click = [&](int x, int y) {
        return x_.run("xdotool", {"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
    };
    // shown is in screen coordinates, so its bottom is used directly: 18 of margin and 14 more
    // reach the button row.
    ASSERT_EQ(click(shown.left + 462 - 44, shown.bottom - 18 - 14), 0) << "Close";
    ASSERT_TRUE(pumpUntil([] { return !isRenderProgressWindowVisible(); }));
    // The counter is static and SetUp does not clear it. Resetting it after the card has closed
    // means that just the next click can satisfy the wait.
    mainClicks() = 0;
    ASSERT_EQ(click(shown.left + 40, shown.top + 40), 0);
    EXPECT_TRUE(pumpUntil([] { return mainClicks() > 0; })) << "the closed card's area belongs to the main window again";
    EXPECT_EQ(wl::windowFromPoint({shown.left + 40, shown.top + 40}), main_);
}

TEST_F(X11RenderCard, ExposureNoticeHasTwo172WideButtonsAndAsksForNothing) {
    wl::WindowHandle other = wl::createWindowEx(0, "CardTestMain", "Other", wl::WS_CAPTION, 1200, 800, 200, 100, 0, 0);
    wl::showWindow(other, wl::SW_SHOW);
    ASSERT_TRUE(pumpUntil([&] { return wl::getForegroundWindow() == other; }));
    Result notice;
    notice.kind = ResultKind::Notice;
    notice.title = "Exposure: Halcyte reference";
    notice.message = "The camera of this scene has its own exposure.\n\nMatch host camera uses the host exposure.";
    // An action that does nothing is enough, as the test reads the button and never presses it.
    notice.action = [] {};
    notice.actionLabel = "Match host camera";
    notice.closeLabel = "Keep Halcyte exposure";
    showResult(notice);
    wl::Rect shown{};
    ASSERT_TRUE(pumpUntil([&] {
        wl::WindowHandle w = wl::windowFromPoint({600, 450});
        return w && w != main_ && wl::getWindowRect(w, shown) && x_.rootPixel(shown.left + 5, shown.top + 40) == kCardGrey;
    }));
    auto shot = screenshot(shown, "render_card_notice");
    ASSERT_TRUE(shot);
    const int row = shown.height() - 18 - 14;
    // The primary button's face: its run of accent pixels along the middle row.
    int first = -1, last = -1;
    // Keeps the outermost accent pixels, so label pixels inside the face do not break the
    // measurement.
    for (int x = 0; x < 480; ++x)
        if (shot->pixel(x, row) == kAccent) {
            if (first < 0) first = x;
            last = x;
        }
    // The face covers 110 to 281 inclusive, which is 172 pixels; 282 is already the gap.
    EXPECT_EQ(first, 462 - 172 - 8 - 172) << "Match host camera starts 172 + 8 + 172 left of the margin";
    EXPECT_EQ(last, 462 - 172 - 8 - 1);
    // Keep Halcyte exposure: a secondary face from 290 to 462, the card between them.
    EXPECT_EQ(shot->pixel(462 - 172 - 4, row), kCardGrey) << "the gap";
    // Points 3 pixels inside each edge, 293 and 459, are off the card's grey and 465 is back on
    // it, which places the secondary face without relying on its exact colour.
    EXPECT_NE(shot->pixel(462 - 172 + 3, row), kCardGrey);
    EXPECT_NE(shot->pixel(462 - 3, row), kCardGrey);
    EXPECT_EQ(shot->pixel(462 + 3, row), kCardGrey);
    // The other window is still in front, the situation in which a saved card does ask for
    // attention, so the difference comes from the notice.
    EXPECT_EQ(property(main_, "_NET_WM_STATE").find("DEMANDS_ATTENTION"), std::string::npos);
    // rfind with position 0 tests for a prefix: the card's window text begins with the title and a
    // separator.
    EXPECT_EQ(wl::getWindowText(wl::windowFromPoint({600, 450})).rfind("Exposure: Halcyte reference | ", 0), 0u);
    wl::destroyWindow(other);
}

}  // namespace
