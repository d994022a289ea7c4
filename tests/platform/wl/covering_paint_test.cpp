#include "platform/wl/covering_paint.h"

#include "platform/wl/fonts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Noise on rows [top, bottom) of the image (all of it by default).
void noise(wl::Bitmap& b, std::mt19937& rng, int top = 0, int bottom = 1 << 30) {
    top = std::max(0, top), bottom = std::min(b.height, bottom);
    std::uint32_t* p = b.pixels() + static_cast<std::size_t>(b.stride()) * top;
    const std::size_t count = static_cast<std::size_t>(b.stride()) * std::max(0, bottom - top);
    for (std::size_t i = 0; i < count; ++i) p[i] = rng() | (b.hasAlpha() ? 0xFF000000u : 0u);
    b.markDirty();
}

// A paint drawn aside on a target larger than the cache leaves every byte the DC drawing it
// directly leaves, with the font and text colour the DC had, and nothing outside the area's
// visible part changes: for areas inside, across the clip's corner and across the image's
// edges, with an exclusion away from the area, and (drawn directly then) with one that cuts
// into it; on plain and alpha targets.
TEST(CoveringPaint, DrawnAsideLeavesWhatTheDcLeaves) {
    // Just past the cache, so that the paint is drawn aside.
    const int width = 1024;
    const int height = static_cast<int>(wl::lastLevelCacheBytes() / (width * 4)) + 1;
    struct Case {
        const char* name;
        wl::Point origin;
        wl::Rect clip, area, excluded;
        bool aside;
    };
    const Case cases[] = {
        {"inside", {0, 0}, {0, 0, width, height}, {40, 700, 340, 820}, {}, true},
        {"whole rows", {0, 0}, {0, 0, width, height}, {0, 120, width, 240}, {}, true},
        {"across the clip", {7, -3}, {100, 100, 300, 300}, {250, 260, 420, 380}, {}, true},
        {"across the image", {-20, 9}, {0, 0, width + 40, height}, {-10, height - 60, 200, height + 40}, {}, true},
        {"exclusion away", {0, 0}, {0, 0, width, height}, {40, 700, 340, 820}, {500, 0, 600, 50}, true},
        {"exclusion across", {0, 0}, {0, 0, width, height}, {40, 700, 340, 820}, {300, 790, 360, 900}, false},
    };
    wl::LogFont logFont;
    logFont.height = -26;
    const wl::Font font = wl::createFont(logFont);
    wl::Bitmap picture(64, 36);
    std::mt19937 rng(5);
    noise(picture, rng);
    for (const bool alpha : {false, true}) {
        wl::Bitmap direct(width, height, alpha), aside(width, height, alpha);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (alpha ? " alpha" : " plain"));
            // Fresh noise under the area, so that an earlier case's paint cannot hide this one's.
            noise(direct, rng, c.area.top + c.origin.y - 8, c.area.bottom + c.origin.y + 8);
            std::memcpy(aside.pixels(), direct.pixels(), static_cast<std::size_t>(direct.stride()) * height * 4);
            aside.markDirty();
            const auto draw = [&](wl::Dc& dc) {
                dc.fillRect(c.area, wl::rgb(40, 44, 52));
                dc.drawBitmap(picture, c.area.left + 9, c.area.top + 5);
                dc.setBkMode(wl::TRANSPARENT);
                wl::Rect box{c.area.left + 80, c.area.top + 4, c.area.right - 6, c.area.bottom - 4};
                dc.drawText("Camera 12  1920 x 1080, 64 samples", box, wl::DT_WORDBREAK | wl::DT_NOPREFIX);
            };
            const wl::Rect kept = wl::intersectRect(c.area, c.excluded);
            const std::uint32_t keptBefore = kept.empty() ? 0 : direct.pixel(kept.left, kept.top);
            for (wl::Bitmap* target : {&direct, &aside}) {
                wl::Dc dc(*target, c.origin, c.clip);
                if (!c.excluded.empty()) dc.excludeClip(c.excluded);
                // Chosen before the paint: a DC drawn aside takes them along.
                dc.selectFont(font);
                dc.setTextColor(wl::rgb(230, 200, 90));
                if (target == &direct) {
                    draw(dc);
                } else {
                    wl::CoveringPaint covering(dc, c.area);
                    EXPECT_EQ(covering.drawsAside(), c.aside);
                    draw(covering.dc());
                }
            }
            if (!kept.empty()) EXPECT_EQ(direct.pixel(kept.left, kept.top), keptBefore);
            const std::uint32_t* a = direct.pixels();
            const std::uint32_t* b = aside.pixels();
            const std::size_t count = static_cast<std::size_t>(direct.stride()) * height;
            for (std::size_t i = 0; i < count; ++i)
                ASSERT_EQ(a[i], b[i]) << "pixel " << i % direct.stride() << "," << i / direct.stride();
        }
    }
    wl::deleteFont(font);
}

}  // namespace
