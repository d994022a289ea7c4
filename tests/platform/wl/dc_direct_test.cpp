#include "platform/wl/dc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

void scribble(wl::Bitmap& b, std::mt19937& rng) {
    std::uint32_t* p = b.pixels();
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x) {
            std::uint32_t v = rng();
            if (b.hasAlpha()) v |= 0xFF000000u;  // premultiplied and opaque
            p[y * b.stride() + x] = v;
        }
    b.markDirty();
}

std::vector<std::uint32_t> bytesOf(wl::Bitmap& b) {
    const std::uint32_t* p = b.pixels();
    return {p, p + static_cast<std::size_t>(b.stride()) * b.height};
}

// Fills and opaque copies on the pixel grid are written straight to the pixels where nothing
// is excluded; everywhere they must leave exactly what Cairo's composite leaves (a DC with
// an exclusion that cuts nothing still goes through Cairo): every byte, the fourth included,
// on plain and alpha targets, for areas inside, across and outside the clip and the image,
// and for an area that is one run of memory.
TEST(DcDirectDrawing, FillsAndCopiesLeaveWhatCairoLeaves) {
    std::mt19937 rng(11);
    struct Case {
        wl::Point origin;
        wl::Rect clip, area;
    };
    const Case cases[] = {
        {{0, 0}, {0, 0, 37, 23}, {4, 3, 30, 11}},      // inside
        {{3, 2}, {0, 0, 20, 15}, {-5, -4, 26, 9}},     // across the clip's corner
        {{-6, 5}, {0, 0, 60, 40}, {0, 0, 60, 40}},     // across the image's edges
        {{0, 0}, {0, 0, 37, 23}, {0, 6, 37, 17}},      // whole rows: one run of memory
        {{0, 0}, {0, 0, 37, 23}, {40, 2, 50, 9}},      // outside
        {{2, 2}, {5, 5, 9, 9}, {0, 0, 1, 37}},         // outside the clip
    };
    wl::Bitmap picture(13, 9);
    scribble(picture, rng);
    for (const bool alpha : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE("alpha " + std::to_string(alpha) + " area " + std::to_string(c.area.left) + "," +
                         std::to_string(c.area.top) + " origin " + std::to_string(c.origin.x));
            wl::Bitmap direct(37, 23, alpha), composited(37, 23, alpha);
            scribble(direct, rng);
            {
                const std::vector<std::uint32_t> start = bytesOf(direct);
                std::copy(start.begin(), start.end(), composited.pixels());
                composited.markDirty();
            }
            const auto draw = [&](wl::Dc& dc) {
                dc.fillRect(c.area, wl::rgb(200, 17, 96));
                dc.drawBitmap(picture, c.area.left + 2, c.area.top + 1);
                dc.drawBitmap(picture, c.area.right - 4, c.area.bottom - 3);
            };
            {
                wl::Dc dc(direct, c.origin, c.clip);
                draw(dc);
            }
            {
                wl::Dc dc(composited, c.origin, c.clip);
                dc.excludeClip({1000, 1000, 1001, 1001});
                draw(dc);
            }
            const std::vector<std::uint32_t> a = bytesOf(direct), b = bytesOf(composited);
            for (std::size_t i = 0; i < a.size(); ++i)
                ASSERT_EQ(a[i], b[i]) << "pixel " << i % direct.stride() << "," << i / direct.stride();
        }
    }
}

// Images of tens of megabytes get memory of their own: each starts cleared, even where an
// earlier one of the same size was painted and dropped, and a fill across it reaches every row.
TEST(DcDirectDrawing, ALargeImageStartsClearedAndTakesFillsEverywhere) {
    for (int round = 0; round < 2; ++round) {
        wl::Bitmap big(2400, 1800);
        const std::vector<std::uint32_t> start = bytesOf(big);
        ASSERT_TRUE(std::all_of(start.begin(), start.end(), [](std::uint32_t p) { return p == 0; })) << "round " << round;
        {
            wl::Dc dc(big, {0, 0}, {0, 0, big.width, big.height});
            dc.fillRect({0, 0, big.width, big.height}, wl::rgb(9, 8, 7));
        }
        EXPECT_EQ(big.pixel(0, 0), 0x090807u);
        EXPECT_EQ(big.pixel(big.width - 1, big.height - 1), 0x090807u);
    }
}

}  // namespace
