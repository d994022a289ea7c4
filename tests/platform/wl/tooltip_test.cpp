// The tooltip control's three kinds of tool (a window, a rectangle of a window, a tracking
// tip placed by its owner) and the pointer routing they depend on.

#include "platform/wl/backend.h"
#include "platform/wl/controls.h"
#include "platform/wl/input.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace wl;

std::intptr_t plainProc(WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
    return defWindowProc(h, m, wp, lp);
}

class TooltipTest : public ::testing::Test {
protected:
    void SetUp() override {
        useHeadlessBackend({0, 0, 1920, 1080});
        registerStandardControls();
        setClock([this] { return now; });
        resetInputState();
        top = createWindow(plainProc);
        setWindowPos(top, 100, 100, 600, 400, SWP_NOZORDER);
        showWindow(top, SW_SHOW);
        tip = createWindowEx(WS_EX_TOPMOST, "tooltips_class32", "", WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, 0, 0, 0, 0, top, 0);
        ASSERT_NE(tip, 0u);
    }
    void TearDown() override {
        destroyWindow(top);
        setClock(nullptr);
    }
    void pump() {
        Message m;
        while (peekMessage(m, true)) translateMessage(m), dispatchMessage(m);
    }
    // Moves the pointer to a point of `w`'s client area and waits past the tip's delay.
    void hover(WindowHandle w, Point client) {
        injectMouse(WM_MOUSEMOVE, clientToScreen(w, client));
        pump();
        now += 600;
        pump();
    }
    std::intptr_t send(std::uint32_t message, std::uintptr_t wp, const ToolInfo& tool) {
        return sendMessage(tip, message, wp, reinterpret_cast<std::intptr_t>(&tool));
    }
    ToolInfo tool(std::uintptr_t id, Rect rect, const char* text, std::uint32_t flags = TTF_SUBCLASS) {
        ToolInfo t;
        t.uFlags = flags;
        t.hwnd = top;
        t.uId = id;
        t.rect = rect;
        t.text = text;
        return t;
    }

    std::uint64_t now = 1000;
    WindowHandle top = 0, tip = 0;
};

// Rectangle tools of one window: the tip of the rectangle under the pointer, none between
// them, and a rectangle given anew (the owner's layout moved it) is where the tip shows.
TEST_F(TooltipTest, RectangleToolsFollowThePointerAndTheirNewRectangles) {
    ASSERT_EQ(send(TTM_ADDTOOLW, 0, tool(1, {0, 0, 100, 30}, "Log")), 1);
    ASSERT_EQ(send(TTM_ADDTOOLW, 0, tool(2, {400, 0, 500, 30}, "Memory")), 1);
    hover(top, {50, 10});
    EXPECT_EQ(shownTooltipText(tip), "Log");
    injectMouse(WM_MOUSEMOVE, clientToScreen(top, {60, 12}));
    pump();
    EXPECT_EQ(shownTooltipText(tip), "Log") << "moving inside the same tool keeps the tip";
    hover(top, {250, 10});
    EXPECT_EQ(shownTooltipText(tip), "") << "no tool between the rectangles";
    hover(top, {450, 10});
    EXPECT_EQ(shownTooltipText(tip), "Memory");
    send(TTM_NEWTOOLRECTW, 0, tool(2, {200, 0, 300, 30}, ""));
    hover(top, {450, 200});
    hover(top, {450, 10});
    EXPECT_EQ(shownTooltipText(tip), "") << "the old rectangle is no longer a tool";
    hover(top, {250, 10});
    EXPECT_EQ(shownTooltipText(tip), "Memory");
    send(TTM_UPDATETIPTEXTW, 0, tool(2, {}, "Video memory: 2.9 of 7.8 GB"));
    EXPECT_EQ(shownTooltipText(tip), "Video memory: 2.9 of 7.8 GB");
    send(TTM_NEWTOOLRECTW, 0, tool(1, {}, ""));
    hover(top, {50, 10});
    EXPECT_EQ(shownTooltipText(tip), "") << "an empty rectangle shows nothing";
    injectMouse(WM_MOUSEMOVE, {1500, 900});
    pump();
    EXPECT_FALSE(isWindowVisible(tip));
}

// A tracking tip shows at once where its owner puts it, moves with TTM_TRACKPOSITION and
// hides when deactivated; the pointer alone never shows it.
TEST_F(TooltipTest, TrackingToolShowsAtTheGivenPositionUntilDeactivated) {
    ToolInfo track = tool(1, {}, "Open a scene first", TTF_TRACK | TTF_ABSOLUTE);
    ASSERT_EQ(send(TTM_ADDTOOLW, 0, track), 1);
    hover(top, {10, 10});
    EXPECT_EQ(shownTooltipText(tip), "");
    sendMessage(tip, TTM_TRACKPOSITION, 0, makeLong(300, 240));
    send(TTM_TRACKACTIVATE, 1, track);
    EXPECT_EQ(shownTooltipText(tip), "Open a scene first");
    Rect r{};
    ASSERT_TRUE(getWindowRect(tip, r));
    EXPECT_EQ(r.left, 300);
    EXPECT_EQ(r.top, 240);
    EXPECT_GT(r.width(), 20);
    sendMessage(tip, TTM_TRACKPOSITION, 0, makeLong(340, 260));
    ASSERT_TRUE(getWindowRect(tip, r));
    EXPECT_EQ(r.left, 340);
    EXPECT_EQ(r.top, 260);
    hover(top, {200, 200});
    EXPECT_EQ(shownTooltipText(tip), "Open a scene first") << "pointer moves leave a tracking tip alone";
    send(TTM_TRACKACTIVATE, 0, track);
    EXPECT_EQ(shownTooltipText(tip), "");
    EXPECT_FALSE(isWindowVisible(tip));
}

// The child under a point as ChildWindowFromPointEx finds it, and pointer input over a
// disabled child: it goes to the parent, which the pointer has not left.
TEST_F(TooltipTest, ChildUnderAPointAndDisabledChildrenPassThePointerToTheParent) {
    std::vector<std::uint32_t> seen;
    auto proc = [](WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) -> std::intptr_t {
        auto* log = reinterpret_cast<std::vector<std::uint32_t>*>(getWindowLong(h, GWLP_USERDATA));
        if (log && (m == WM_MOUSEMOVE || m == WM_MOUSELEAVE)) log->push_back(m);
        return defWindowProc(h, m, wp, lp);
    };
    WindowHandle panel = createWindow(proc, top);
    setWindowLong(panel, GWLP_USERDATA, reinterpret_cast<std::intptr_t>(&seen));
    setWindowPos(panel, 10, 10, 300, 200, SWP_NOZORDER);
    showWindow(panel, SW_SHOW);
    WindowHandle greyed = createWindowEx(0, "BUTTON", "Render", WS_CHILD | WS_VISIBLE, 20, 20, 80, 24, panel, 0);
    WindowHandle hidden = createWindowEx(0, "BUTTON", "Hidden", WS_CHILD, 120, 20, 80, 24, panel, 0);
    WindowHandle glass = createWindowEx(WS_EX_TRANSPARENT, "BUTTON", "Glass", WS_CHILD | WS_VISIBLE, 20, 60, 80, 24, panel, 0);
    enableWindow(greyed, false);
    struct Case {
        Point at;
        std::uint32_t flags;
        WindowHandle expected;
    };
    for (const Case& c : {Case{{30, 30}, CWP_ALL, greyed}, Case{{30, 30}, CWP_SKIPDISABLED, panel},
                          Case{{130, 30}, CWP_ALL, hidden}, Case{{130, 30}, CWP_SKIPINVISIBLE, panel},
                          Case{{30, 70}, CWP_SKIPTRANSPARENT, panel}, Case{{30, 70}, CWP_SKIPINVISIBLE, glass},
                          Case{{250, 150}, CWP_ALL, panel}, Case{{350, 150}, CWP_ALL, 0}})
        EXPECT_EQ(childWindowFromPointEx(panel, c.at, c.flags), c.expected) << c.at.x << "," << c.at.y << " flags " << c.flags;

    injectMouse(WM_MOUSEMOVE, clientToScreen(panel, {200, 150}));
    pump();
    ASSERT_TRUE(trackMouseLeave(panel));
    seen.clear();
    injectMouse(WM_MOUSEMOVE, clientToScreen(greyed, {5, 5}));
    pump();
    EXPECT_EQ(seen, std::vector<std::uint32_t>{WM_MOUSEMOVE}) << "over the disabled child the parent still has the pointer";
    injectMouse(WM_MOUSEMOVE, clientToScreen(top, {500, 300}));
    pump();
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{WM_MOUSEMOVE, WM_MOUSELEAVE}));
}

}  // namespace
