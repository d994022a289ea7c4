#include "platform/wl/backend.h"
#include "platform/wl/dc.h"
#include "platform/wl/window.h"

#include <gtest/gtest.h>

namespace {

using namespace wl;

// A window resized back and forth keeps painting into one block of memory, the pixels
// that stay in view keep their places, and a window that grows past it gets a new one.
TEST(WindowImage, ResizesReuseTheMemoryAndKeepThePixelsInPlace) {
    Bitmap image(300, 200);
    image.pixels()[10 * image.stride() + 20] = 0x123456;
    image.markDirty();
    const std::uint32_t* memory = image.pixels();
    const int stride = image.stride();
    ASSERT_TRUE(image.reuseFor(280, 150));
    EXPECT_EQ(image.width, 280);
    EXPECT_EQ(image.height, 150);
    EXPECT_EQ(image.pixels(), memory);
    EXPECT_EQ(image.stride(), stride);
    EXPECT_EQ(image.pixel(20, 10), 0x123456u);
    EXPECT_EQ(image.pixel(280, 10), 0u) << "outside the new width";
    ASSERT_TRUE(image.reuseFor(300, 200));
    EXPECT_EQ(image.pixel(20, 10), 0x123456u);
    EXPECT_FALSE(image.reuseFor(301, 200));
    EXPECT_FALSE(image.reuseFor(300, 201));
    EXPECT_EQ(image.width, 300) << "a refused size changes nothing";

    useHeadlessBackend({0, 0, 3840, 2160});
    WindowHandle w = createWindow([](WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
        return defWindowProc(h, m, wp, lp);
    });
    setWindowPos(w, 0, 0, 1600, 900, SWP_NOZORDER | SWP_NOMOVE);
    showWindow(w, SW_SHOW);
    updateWindow(w);
    Bitmap* first = windowImage(w);
    ASSERT_NE(first, nullptr);
    setWindowPos(w, 0, 0, 1580, 880, SWP_NOZORDER | SWP_NOMOVE);
    updateWindow(w);
    EXPECT_EQ(windowImage(w), first);
    EXPECT_EQ(windowImage(w)->width, 1580);
    setWindowPos(w, 0, 0, 1800, 900, SWP_NOZORDER | SWP_NOMOVE);
    updateWindow(w);
    ASSERT_NE(windowImage(w), nullptr);
    EXPECT_EQ(windowImage(w)->width, 1800);
    destroyWindow(w);
}

// Two small invalid strips of a window join into one rectangle that the window paints whole;
// a child lying under the joined part, outside both strips, paints again above it.
// A window procedure that fills its invalid area with one colour.
WindowFunction filler(Colour colour) {
    return [colour](WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) -> std::intptr_t {
        if (m != WM_PAINT) return defWindowProc(h, m, wp, lp);
        PaintStruct ps;
        if (Dc* dc = beginPaint(h, ps)) {
            Rect client{};
            getClientRect(h, client);
            dc->fillRect(client, colour);  // clipped to the invalid area
        }
        endPaint(h, ps);
        return 0;
    };
}

TEST(WindowImage, AChildUnderAJoinedInvalidAreaPaintsAgain) {
    useHeadlessBackend({0, 0, 1920, 1080});
    WindowHandle top = createWindow(filler(0x0000FF));
    setWindowPos(top, 0, 0, 400, 300, SWP_NOZORDER);
    showWindow(top, SW_SHOW);
    WindowHandle panel = createWindow(filler(0xFF0000), top);
    setWindowPos(panel, 200, 0, 200, 300, SWP_NOZORDER);
    showWindow(panel, SW_SHOW);
    updateWindow(top);
    Rect topRect{};
    getWindowRect(top, topRect);
    const Point origin = clientToScreen(top, {0, 0});
    auto pixel = [&](int x, int y) { return windowImage(top)->pixel(origin.x - topRect.left + x, origin.y - topRect.top + y); };
    const std::uint32_t parentColour = pixel(50, 100), panelColour = pixel(250, 100);
    ASSERT_NE(parentColour, panelColour);

    const Rect left{0, 0, 10, 10}, right{300, 0, 310, 10};
    invalidateRect(top, &left, true);
    invalidateRect(top, &right, true);
    updateWindow(top);
    EXPECT_EQ(pixel(250, 5), panelColour) << "the panel between the two strips";
    EXPECT_EQ(pixel(305, 5), panelColour);
    EXPECT_EQ(pixel(5, 5), parentColour);
    destroyWindow(top);
}

// A child painted at once (RDW_UPDATENOW) while its parent still waits to paint the same area
// stays on top: the parent paints first, as a click on a panel's header that repaints the panel
// at once right after the main window was invalidated (a typed value) must not leave the panel
// covered by the main window's paint.
TEST(WindowImage, AChildPaintedAtOnceStaysAboveItsWaitingParent) {
    useHeadlessBackend({0, 0, 1920, 1080});
    WindowHandle top = createWindow(filler(0x0000FF));
    setWindowPos(top, 0, 0, 400, 300, SWP_NOZORDER);
    showWindow(top, SW_SHOW);
    WindowHandle panel = createWindow(filler(0xFF0000), top);
    setWindowPos(panel, 200, 0, 200, 300, SWP_NOZORDER);
    showWindow(panel, SW_SHOW);
    WindowHandle row = createWindow(filler(0x00FF00), panel);
    setWindowPos(row, 10, 10, 100, 30, SWP_NOZORDER);
    showWindow(row, SW_SHOW);
    updateWindow(top);
    Rect topRect{};
    getWindowRect(top, topRect);
    const Point origin = clientToScreen(top, {0, 0});
    auto pixel = [&](int x, int y) { return windowImage(top)->pixel(origin.x - topRect.left + x, origin.y - topRect.top + y); };
    const std::uint32_t panelColour = pixel(250, 100), rowColour = pixel(220, 20), parentColour = pixel(50, 100);
    ASSERT_NE(panelColour, parentColour);
    ASSERT_NE(rowColour, panelColour);
    struct Case {
        const char* name;
        std::uint32_t flags;
        bool update;  // UpdateWindow instead of RedrawWindow
    };
    for (const Case& c : {Case{"redraw", RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW, false}, Case{"update", 0, true}}) {
        invalidateRect(top, nullptr, true);
        if (c.update) {
            invalidateRect(panel, nullptr, false);
            updateWindow(panel);
        } else {
            redrawWindow(panel, nullptr, c.flags);
        }
        updateAllWindows();
        EXPECT_EQ(pixel(250, 100), panelColour) << c.name;
        EXPECT_EQ(pixel(220, 20), rowColour) << c.name;
        EXPECT_EQ(pixel(50, 100), parentColour) << c.name;
    }
    destroyWindow(top);
}

}  // namespace
