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

}  // namespace
