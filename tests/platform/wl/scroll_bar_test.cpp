// The vertical scroll bar of a WS_VSCROLL window: range, page and position, the disabled
// look, and WM_VSCROLL requests from clicks on the track, a thumb drag and the wheel.

#include "platform/wl/backend.h"
#include "platform/wl/controls.h"
#include "platform/wl/input.h"
#include "platform/wl/scroll_bar.h"
#include "platform/wl/window.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace wl;

// Translates as well as dispatches, and returns once the queue is empty.
void pump() {
    Message m;
    while (peekMessage(m, true)) {
        translateMessage(m);
        dispatchMessage(m);
    }
}

struct Request {
    std::uint32_t code;
    int position;
    // Lets whole lists of requests be compared in a single check.
    bool operator==(const Request&) const = default;
};
std::vector<Request> g_requests;

std::intptr_t listening(WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
    if (m == WM_VSCROLL) {
        // The position travels in the high word as 16 bits. Going through a signed type first
        // keeps a negative one negative. The request is recorded but not acted on, so the bar's
        // position is not moved from here.
        g_requests.push_back({loWord(wp), static_cast<int>(static_cast<std::int16_t>(hiWord(wp)))});
        return 0;
    }
    return defWindowProc(h, m, wp, lp);
}

// The backend and the control classes are set up before any window. The child is 217 pixels high,
// a size the thumb arithmetic below depends on, and the record is cleared last so that creation
// leaves nothing in it.
struct Fixture {
    WindowHandle top = 0, child = 0;
    Fixture() {
        useHeadlessBackend({0, 0, 1920, 1080});
        registerStandardControls();
        top = createWindow([](WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
            return defWindowProc(h, m, wp, lp);
        });
        setWindowPos(top, 0, 0, 400, 400, SWP_NOZORDER);
        showWindow(top, SW_SHOW);
        WindowClass c;
        c.name = "ScrollBarProbe";
        c.procedure = listening;
        registerClass(c);
        child = createWindowEx(0, "ScrollBarProbe", "", WS_CHILD | WS_VISIBLE | WS_VSCROLL, 10, 10, 200, 217, top, 1);
        g_requests.clear();
    }
    ~Fixture() { destroyWindow(top); }
    Point screen(int x, int y) const { return clientToScreen(child, {x, y}); }
};

// With keep set, a bar with nothing to scroll stays visible but disabled; without it the bar gives
// up its room.
ScrollInfo range(int max, unsigned page, int pos, bool keep = true) {
    ScrollInfo s;
    s.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | (keep ? SIF_DISABLENOSCROLL : 0);
    s.nMax = max;
    s.nPage = page;
    s.nPos = pos;
    return s;
}

TEST(VerticalScrollBar, TheBarTakesItsRoomAndThePositionStaysInTheRangeLessThePage) {
    Fixture f;
    Rect client;
    getClientRect(f.child, client);
    EXPECT_EQ(client.width(), 200 - kVerticalScrollBarWidth);
    // The result is the position after clamping. With values 0 to 99 and a page of 10 the last one
    // is 99 - 10 + 1 = 90, so 500 becomes 90, and -4 below becomes 0.
    EXPECT_EQ(setScrollInfo(f.child, SB_VERT, range(99, 10, 500), true), 90);
    EXPECT_EQ(setScrollInfo(f.child, SB_VERT, range(99, 10, -4), true), 0);
    ScrollInfo read;
    read.fMask = SIF_ALL;
    ASSERT_TRUE(getScrollInfo(f.child, SB_VERT, read));
    EXPECT_EQ(read.nMax, 99);
    EXPECT_EQ(read.nPage, 10u);
    EXPECT_EQ(read.nPos, 0);
}

TEST(VerticalScrollBar, NothingToScrollShowsTheDisabledLookOrHidesTheBar) {
    Fixture f;
    setScrollInfo(f.child, SB_VERT, range(99, 10, 0), true);
    // Painting has to happen before the pixel is read; the same applies after the change below.
    updateAllWindows();
    Bitmap* image = windowImage(f.top);
    // The point is 190 across in the child, to the right of its client area and so on the bar,
    // converted because the image belongs to the top window.
    Rect probe = mapRectToClient(f.child, f.top, Rect{190, 5, 191, 6});
    Point thumb{probe.left, probe.top};
    EXPECT_EQ(image->pixel(thumb.x, thumb.y), 0x6E6E6Eu) << "the thumb at the top";

    // Four values fit into a page of ten, so there is nothing to scroll.
    setScrollInfo(f.child, SB_VERT, range(3, 10, 0), true);
    updateAllWindows();
    EXPECT_EQ(image->pixel(thumb.x, thumb.y), 0x242424u) << "disabled: the track without a thumb";
    Rect client;
    getClientRect(f.child, client);
    EXPECT_EQ(client.width(), 200 - kVerticalScrollBarWidth);

    setScrollInfo(f.child, SB_VERT, range(3, 10, 0, false), true);
    getClientRect(f.child, client);
    EXPECT_EQ(client.width(), 200) << "without SIF_DISABLENOSCROLL the client takes the bar's room";
}

TEST(VerticalScrollBar, TrackClicksPageAndTheThumbDragsThroughTheRange) {
    Fixture f;
    setScrollInfo(f.child, SB_VERT, range(99, 10, 0), true);
    updateAllWindows();
    // Below the thumb: a page down; the click never reaches the window as a client click.
    injectMouse(WM_LBUTTONDOWN, f.screen(190, 150));
    injectMouse(WM_LBUTTONUP, f.screen(190, 150));
    pump();
    EXPECT_EQ(g_requests, (std::vector<Request>{{SB_PAGEDOWN, 0}, {SB_ENDSCROLL, 0}}));

    // The thumb (217 high, page 10 of 100: 21 pixels) dragged to the bottom ends at 90.
    g_requests.clear();
    injectMouse(WM_LBUTTONDOWN, f.screen(190, 5));
    // Far below the bar's 217 pixels, so the drag has to stop at the last position, 90.
    injectMouse(WM_MOUSEMOVE, f.screen(190, 400));
    injectMouse(WM_LBUTTONUP, f.screen(190, 400));
    pump();
    ASSERT_GE(g_requests.size(), 3u);
    EXPECT_EQ(g_requests.front(), (Request{SB_THUMBTRACK, 90}));
    // A drag closes with the final position and then the end of scrolling, whose position is 0.
    EXPECT_EQ(g_requests[g_requests.size() - 2], (Request{SB_THUMBPOSITION, 90}));
    EXPECT_EQ(g_requests.back(), (Request{SB_ENDSCROLL, 0}));
    // The drag must give the capture back, or later pointer input would keep going to this window.
    EXPECT_EQ(getCapture(), WindowHandle{0});
}

TEST(VerticalScrollBar, AWheelNotchAsksForThreeLinesAndADisabledBarPassesItOn) {
    Fixture f;
    setScrollInfo(f.child, SB_VERT, range(99, 10, 50), true);
    // One notch towards the user is -120 in the high word; the mask keeps its low 16 bits so the
    // sign extension does not spill over.
    sendMessage(f.child, WM_MOUSEWHEEL, makeLong(0, static_cast<std::uint32_t>(-120) & 0xFFFF), 0);
    EXPECT_EQ(g_requests, (std::vector<Request>{{SB_LINEDOWN, 0}, {SB_LINEDOWN, 0}, {SB_LINEDOWN, 0}, {SB_ENDSCROLL, 0}}));
    g_requests.clear();
    // The range now fits in the page, so the wheel must cause no request at all.
    setScrollInfo(f.child, SB_VERT, range(3, 10, 0), true);
    sendMessage(f.child, WM_MOUSEWHEEL, makeLong(0, 120), 0);
    EXPECT_TRUE(g_requests.empty());
}

}  // namespace
