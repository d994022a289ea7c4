// Area-weighted resizing: every target pixel is the covered-area mean of the source.

#include "platform/imaging/imaging.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// One row of grey RGBA pixels (alpha 255) of the given levels.
std::vector<std::uint8_t> greyRow(const std::vector<int>& levels) {
    std::vector<std::uint8_t> out;
    for (int v : levels) out.insert(out.end(), {std::uint8_t(v), std::uint8_t(v), std::uint8_t(v), 255});
    return out;
}

TEST(ScaleArea, MeansOfTheCoveredArea) {
    struct Case {
        std::vector<int> source;
        std::uint32_t width;
        std::vector<int> expected;
    } cases[] = {
        {{0, 100, 200, 255}, 2, {50, 228}},  // halves: (0+100)/2, (200+255)/2 rounded
        {{0, 90, 180}, 2, {30, 150}},        // thirds: (0 + 90/2)/1.5, (90/2 + 180)/1.5
        {{10, 250}, 4, {10, 10, 250, 250}},  // enlarging repeats
        {{0, 255, 0, 255, 0, 255}, 1, {128}},
    };
    for (const Case& c : cases) {
        const auto src = greyRow(c.source);
        const auto out = imaging::scaleArea(src.data(), static_cast<std::uint32_t>(c.source.size()), 1, c.width, 1);
        EXPECT_EQ(out, greyRow(c.expected)) << c.source.size() << " to " << c.width;
    }
}

TEST(ScaleArea, ColumnsAndRowsTogether) {
    // A 2 × 2 checker of black and white to one pixel is mid grey; to 1 × 2 each row's mean.
    std::vector<std::uint8_t> checker = greyRow({0, 255, 255, 0});
    EXPECT_EQ(imaging::scaleArea(checker.data(), 2, 2, 1, 1), greyRow({128}));
    std::vector<std::uint8_t> rows = greyRow({0, 0, 200, 200});
    EXPECT_EQ(imaging::scaleArea(rows.data(), 2, 2, 1, 2), greyRow({0, 200}));
    EXPECT_THROW(imaging::scaleArea(rows.data(), 2, 2, 0, 2), imaging::Error);
}

}  // namespace
