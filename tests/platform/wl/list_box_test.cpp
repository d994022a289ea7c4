// The list box's horizontal extent: rows wider than the list scroll sideways, as far as the
// extent reaches past the client width and no further.

#include "platform/wl/backend.h"
#include "platform/wl/controls.h"
#include "platform/wl/dc.h"
#include "platform/wl/window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using namespace wl;

std::intptr_t plainProc(WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
    return defWindowProc(h, m, wp, lp);
}

TEST(ListBox, RowsScrollSidewaysWithinTheHorizontalExtent) {
    useHeadlessBackend({0, 0, 1920, 1080});
    registerStandardControls();
    WindowHandle top = createWindow(plainProc);
    setWindowPos(top, 0, 0, 400, 300, SWP_NOZORDER);
    showWindow(top, SW_SHOW);
    const std::string row = "Brick / bump brick.png -> file missing -> 1 object: Wall (map dropped, constant kept) and more";
    struct Case {
        int extent;
        std::uintptr_t key;
        int presses;
        int shift;  // pixels the row moved left
    };
    // The list's client area is 200 pixels wide; one key press moves 8 pixels.
    for (const Case& c : {Case{0, VK_RIGHT, 3, 0}, Case{3000, VK_RIGHT, 3, 24}, Case{205, VK_RIGHT, 3, 5},
                          Case{3000, VK_LEFT, 3, 0}}) {
        WindowHandle list = createWindowEx(0, "ListBox", "", WS_CHILD | WS_VISIBLE | LBS_NOINTEGRALHEIGHT, 10, 10, 200,
                                           60, top, 7);
        sendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<std::intptr_t>(row.c_str()));
        sendMessage(list, LB_SETHORIZONTALEXTENT, static_cast<std::uintptr_t>(c.extent), 0);
        EXPECT_EQ(sendMessage(list, LB_GETHORIZONTALEXTENT, 0, 0), c.extent);
        const Point origin = clientToScreen(list, {0, 0});
        Rect topRect{};
        getWindowRect(top, topRect);
        auto rowPixels = [&] {
            invalidateRect(list, nullptr, false);
            updateAllWindows();
            std::vector<std::uint32_t> pixels;
            for (int x = 0; x < 200; ++x)
                pixels.push_back(windowImage(top)->pixel(origin.x - topRect.left + x, origin.y - topRect.top + 8));
            return pixels;
        };
        const std::vector<std::uint32_t> before = rowPixels();
        for (int i = 0; i < c.presses; ++i) sendMessage(list, WM_KEYDOWN, c.key, 0);
        const std::vector<std::uint32_t> after = rowPixels();
        const std::vector<std::uint32_t> expected(before.begin() + c.shift, before.begin() + 150 + c.shift);
        EXPECT_EQ(std::vector<std::uint32_t>(after.begin(), after.begin() + 150), expected)
            << "extent " << c.extent << " key " << c.key;
        EXPECT_NE(before, std::vector<std::uint32_t>(200, before[0])) << "the row shows text";
        // Painters that draw the rows themselves find them where the list shows them.
        Rect item{};
        sendMessage(list, LB_GETITEMRECT, 0, reinterpret_cast<std::intptr_t>(&item));
        EXPECT_EQ(item, (Rect{-c.shift, 0, std::max(200, c.extent) - c.shift, item.bottom}));
        destroyWindow(list);
    }
    destroyWindow(top);
}

// With WS_HSCROLL a list whose rows are wider than it shows a horizontal scroll bar under its
// rows: a press on the track beside the thumb moves the rows a page sideways, dragging the
// thumb to the end of the track shows the rows' end; rows that fit show no bar.
TEST(ListBox, AHorizontalScrollBarReachesWhatDoesNotFit) {
    useHeadlessBackend({0, 0, 1920, 1080});
    registerStandardControls();
    WindowHandle top = createWindow(plainProc);
    setWindowPos(top, 0, 0, 400, 300, SWP_NOZORDER);
    showWindow(top, SW_SHOW);
    struct Case {
        int extent;
        bool bar;
    };
    for (const Case& c : {Case{800, true}, Case{150, false}}) {
        WindowHandle list = createWindowEx(0, "ListBox", "", WS_CHILD | WS_VISIBLE | WS_HSCROLL | LBS_NOINTEGRALHEIGHT, 10, 10,
                                           200, 80, top, 7);
        sendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<std::intptr_t>("a row"));
        sendMessage(list, LB_SETHORIZONTALEXTENT, static_cast<std::uintptr_t>(c.extent), 0);
        Rect client{};
        getClientRect(list, client);
        EXPECT_EQ(client.height(), c.bar ? 80 - 17 : 80) << "extent " << c.extent;
        Rect item{};
        auto left = [&] {
            sendMessage(list, LB_GETITEMRECT, 0, reinterpret_cast<std::intptr_t>(&item));
            return -item.left;
        };
        const Point origin = clientToScreen(list, {0, 0});
        Rect topRect{};
        getWindowRect(top, topRect);
        auto barPixel = [&](int x) {
            updateAllWindows();
            return windowImage(top)->pixel(origin.x - topRect.left + x, origin.y - topRect.top + client.height() + 8);
        };
        if (!c.bar) {
            sendMessage(list, WM_LBUTTONDOWN, MK_LBUTTON, makePointParam(190, client.height() + 8));
            EXPECT_EQ(left(), 0);
            destroyWindow(list);
            continue;
        }
        // The thumb (a quarter of the track: 200 of 800) stands at the left, lighter than the track.
        EXPECT_NE(barPixel(20), barPixel(150));
        // A press right of the thumb: one page (the client width) on.
        sendMessage(list, WM_LBUTTONDOWN, MK_LBUTTON, makePointParam(190, client.height() + 8));
        sendMessage(list, WM_LBUTTONUP, 0, makePointParam(190, client.height() + 8));
        EXPECT_EQ(left(), 200);
        EXPECT_EQ(barPixel(20), barPixel(150)) << "the thumb moved on";
        // The thumb (now at 50..100) dragged to the end of the track: the rows' end.
        sendMessage(list, WM_LBUTTONDOWN, MK_LBUTTON, makePointParam(60, client.height() + 8));
        sendMessage(list, WM_MOUSEMOVE, MK_LBUTTON, makePointParam(400, client.height() + 8));
        sendMessage(list, WM_LBUTTONUP, 0, makePointParam(400, client.height() + 8));
        EXPECT_EQ(left(), 600);
        // A press on the rows still selects.
        sendMessage(list, WM_LBUTTONDOWN, MK_LBUTTON, makePointParam(20, 5));
        EXPECT_EQ(sendMessage(list, LB_GETCURSEL, 0, 0), 0);
        destroyWindow(list);
    }
    destroyWindow(top);
}

}  // namespace
