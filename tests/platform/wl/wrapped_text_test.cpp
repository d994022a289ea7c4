#include "platform/wl/dc.h"
#include "platform/wl/fonts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace wl;

constexpr int kWidth = 200, kHeight = 120;

// Wrapped text drawn into `box` on a DC whose origin is moved, the whole image's pixels.
std::vector<std::uint32_t> paint(Font font, std::uint32_t format, const Rect& box) {
    Bitmap image(kWidth, kHeight);
    {
        Dc dc(image, {3, 5}, {-3, -5, kWidth - 3, kHeight - 5});
        dc.fillRect({-3, -5, kWidth, kHeight}, rgb(39, 39, 39));
        dc.setBkMode(TRANSPARENT);
        dc.setTextColor(rgb(171, 171, 171));
        dc.selectFont(font);
        Rect r = box;
        dc.drawText("512\u00A0samples \u00B7 1920\u00A0x\u00A01080 \u00B7 png \u00B7 +2\u00A0elements \u00B7 gjpqy", r, format);
    }
    const std::uint32_t* p = image.pixels();
    return {p, p + static_cast<std::size_t>(image.stride()) * image.height};
}

// A wrapped text cut short by its box paints inside the box exactly what the whole text paints
// there unclipped, and nothing outside it: for each alignment, size and a box that ends part
// way down a line.
TEST(WrappedText, ClippedToItsBoxPaintsWhatTheWholeTextPaintsThere) {
    struct Case {
        const char* name;
        int height;
        std::uint32_t align;
        Rect box;
    };
    const Case cases[] = {
        {"left, small", -13, 0, {10, 6, 110, 40}},
        {"centred, small", -13, DT_CENTER, {10, 6, 117, 37}},
        {"right, large", -26, DT_RIGHT, {0, 2, 171, 69}},
        {"left, large, box below the first line", -26, 0, {4, 30, 150, 80}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogFont logFont;
        logFont.height = c.height;
        const Font font = createFont(logFont);
        const std::uint32_t format = DT_WORDBREAK | DT_NOPREFIX | c.align;
        const std::vector<std::uint32_t> clipped = paint(font, format, c.box);
        const std::vector<std::uint32_t> whole = paint(font, format | DT_NOCLIP, c.box);
        const std::vector<std::uint32_t> empty = paint(font, format, {c.box.left, c.box.top, c.box.right, c.box.top});
        const int stride = static_cast<int>(clipped.size()) / kHeight;
        int inside = 0, differing = 0, strayed = 0;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * stride + x;
                const bool in = x - 3 >= c.box.left && x - 3 < c.box.right && y - 5 >= c.box.top && y - 5 < c.box.bottom;
                if (in) {
                    inside += clipped[i] != empty[i];
                    differing += clipped[i] != whole[i];
                } else {
                    strayed += clipped[i] != empty[i];
                }
            }
        }
        EXPECT_GT(inside, 50) << "the box shows text";
        EXPECT_EQ(differing, 0);
        EXPECT_EQ(strayed, 0);
        EXPECT_NE(whole, clipped) << "the whole text reaches past the box";
        deleteFont(font);
    }
}

}  // namespace
