#include "platform/wl/dc.h"
#include "platform/wl/fonts.h"
#include "platform/wl/text_layouts.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using namespace wl;

struct Draw {
    std::string text;
    int width = 200;
    Font font = 0;
    std::uint32_t format = DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS;
};

struct Place {
    Colour colour = rgb(230, 230, 230);
    int left = 4, top = 4, height = 32;
};

std::vector<std::uint32_t> paint(const Draw& d, const Place& at = {}) {
    Bitmap image(240, 40);
    {
        Dc dc(image, {0, 0}, {0, 0, 240, 40});
        dc.fillRect({0, 0, 240, 40}, rgb(30, 30, 30));
        dc.setBkMode(TRANSPARENT);
        dc.setTextColor(at.colour);
        dc.selectFont(d.font);
        Rect box{at.left, at.top, at.left + d.width, at.top + at.height};
        dc.drawText(d.text, box, d.format);
    }
    const std::uint32_t* p = image.pixels();
    return {p, p + static_cast<std::size_t>(image.stride()) * image.height};
}

// A text drawn again takes the layout it was shaped with and paints the same pixels; a draw
// that differs in width, font, wrapping or the underlined prefix gets a layout of its own and
// paints what it asks for, never a kept layout of another draw.
TEST(TextLayouts, ADrawAgainReusesItsLayoutAndADifferentDrawNeverDoes) {
    LogFont small;
    small.height = -13;
    LogFont large;
    large.height = -20;
    const Font font = createFont(small), bigger = createFont(large);
    const Draw base{"Camera 12 \u00B7 1920\u00A0x\u00A01080 \u00B7 PNG", 200, font};
    struct Case {
        const char* name;
        Draw draw;
    };
    const Case cases[] = {
        {"narrower box, ellipsis", {base.text, 60, font}},
        {"larger font", {base.text, 200, bigger}},
        {"wrapped", {base.text, 60, font, DT_WORDBREAK | DT_NOPREFIX}},
        {"prefix underlined", {"&" + base.text, 200, font, DT_SINGLELINE | DT_END_ELLIPSIS}},
    };
    const std::vector<std::uint32_t> first = paint(base);
    const std::size_t kept = keptTextLayoutCount();
    EXPECT_EQ(paint(base), first);
    EXPECT_EQ(keptTextLayoutCount(), kept);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = keptTextLayoutCount();
        const std::vector<std::uint32_t> pixels = paint(c.draw);
        EXPECT_EQ(keptTextLayoutCount(), before + 1);
        EXPECT_NE(pixels, first);
        EXPECT_EQ(paint(c.draw), pixels);
        EXPECT_EQ(paint(base), first) << "the first draw still paints its own text";
    }
    deleteFont(font);
    deleteFont(bigger);
}

// From its second draw a text is painted through its kept glyph coverage: in another colour,
// at another place or cut by a shorter box it paints what a first, direct draw paints (made on
// a thread of its own, which keeps nothing yet).
TEST(TextLayouts, AKeptCoveragePaintsWhatADirectDrawPaints) {
    LogFont logFont;
    logFont.height = -15;
    const Font font = createFont(logFont);
    const Draw draws[] = {
        {"Camera 12 \u00B7 1920\u00A0x\u00A01080 \u00B7 PNG", 200, font},
        {"Render elements: 2 selected, written beside the image", 120, font, DT_WORDBREAK | DT_NOPREFIX},
        {"Saved", 200, font, DT_SINGLELINE | DT_NOPREFIX | DT_RIGHT | DT_VCENTER},
    };
    const Place places[] = {{}, {rgb(255, 184, 105), 11, 7}, {rgb(82, 82, 82), 4, 9, 8}};
    for (const Draw& d : draws) {
        for (const Place& at : places) {
            SCOPED_TRACE(d.text + " at " + std::to_string(at.left) + "," + std::to_string(at.top));
            std::vector<std::uint32_t> direct;
            std::thread([&] { direct = paint(d, at); }).join();
            paint(d);
            paint(d);
            EXPECT_EQ(paint(d, at), direct);
        }
    }
    deleteFont(font);
}

// The count of kept layouts stays bounded however many texts are drawn, and a text whose
// layout was let go paints as before.
TEST(TextLayouts, KeepsABoundedNumberOfLayouts) {
    const Font font = createFont(LogFont{});
    const Draw first{"Job 0", 200, font};
    const std::vector<std::uint32_t> pixels = paint(first);
    for (int i = 1; i <= 2100; ++i) paint(Draw{"Job " + std::to_string(i), 200, font});
    EXPECT_EQ(keptTextLayoutCount(), 2048u);
    EXPECT_EQ(paint(first), pixels);
    deleteFont(font);
}

}  // namespace
