#include "package/export/thumbnail_downscale.h"

#include <gtest/gtest.h>

namespace {

// Each target pixel is the mean of the source area it covers, part-covered pixels weighted.
TEST(ThumbnailDownscale, AreaAverages) {
    struct Case {
        std::vector<std::uint8_t> grey;  // one channel, copied to R, G, B and alpha 255
        std::uint32_t width, height, targetWidth, targetHeight;
        std::vector<std::uint8_t> expected;
    };
    const std::vector<Case> cases = {
        {{0, 90, 180}, 3, 1, 2, 1, {30, 150}},
        {{0, 40, 100, 200, 10, 10, 20, 20, 0, 0, 0, 0, 255, 255, 255, 255}, 4, 4, 2, 2, {15, 85, 128, 128}},
        {{10, 20, 30, 40}, 2, 2, 2, 2, {10, 20, 30, 40}},
        {{60}, 1, 1, 2, 1, {60, 60}},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> rgba;
        for (std::uint8_t v : c.grey) rgba.insert(rgba.end(), {v, v, v, 255});
        const std::vector<std::uint8_t> out = areaAverageRgba(rgba, c.width, c.height, c.targetWidth, c.targetHeight);
        std::vector<std::uint8_t> red;
        for (std::size_t i = 0; i < out.size(); i += 4) {
            red.push_back(out[i]);
            EXPECT_EQ(out[i + 3], 255);
        }
        EXPECT_EQ(red, c.expected) << c.width << "x" << c.height;
    }
}

}  // namespace
