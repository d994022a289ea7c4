// Full-size cloudy bakes as the renderer runs them: the cloudy environment table on one and
// on eight threads, and the 4096-column cloud backdrop. Slow: labelled long.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <cstring>

#include "app/records/lighting_settings.h"
#include "kernels/sky/sky_layout.h"
#include "renderer/sky/backdrop.h"
#include "renderer/sky/bake.h"
#include "renderer/sky/preetham.h"

namespace {

using namespace lighting::word;

sky::SkyBakeParams cumulus() {
    LightingSettings s;
    s[skyMode] = 1;
    s[physicalSunSky] = 1;
    s[cloudsEnabled] = 1;
    s[cloudCoverage] = 0.45f;
    s[cloudCirrus] = 0.3f;
    s[sunElevation] = 35;
    return sky::makeSkyBakeParams(s, 1);
}

}  // namespace

TEST(SkyFullSize, CloudyTableIsBitwiseEqualOnOneAndEightThreads) {
    const sky::SkyBakeParams p = cumulus();
    const sky::PreethamSky model(p);
    auto bake = [&](int threads) {
        tbb::task_arena arena(threads);
        return arena.execute([&] { return sky::bakeSkyTableWithClouds(p, model); });
    };
    const std::vector<float> one = bake(1), eight = bake(8);
    EXPECT_EQ(std::memcmp(one.data(), eight.data(), one.size() * 4), 0);
}

// About half a minute of CPU, nearly all of it the one 4096-column march the test is about.
TEST(SkyFullSize, BackdropOfFourThousandColumnsHoldsCloudsOverTheClearSky) {
    const sky::SkyBakeParams p = cumulus();
    const sky::Rgb ground = {0.05f, 0.06f, 0.07f};
    const std::vector<float> image = sky::bakeCloudBackdrop(p, sky_layout::kBackdropWidth, ground);
    ASSERT_EQ(image.size(), std::size_t(4096) * 1026 * 4);
    sky::SkyBakeParams clearParams = p;
    clearParams.coverage = 0;
    clearParams.cirrus = 0;
    const std::vector<float> clear = sky::bakeCloudBackdrop(clearParams, 1024, ground);
    std::size_t cloudy = 0, checked = 0;
    for (std::uint32_t r = 0; r < 1024; r += 16)
        for (std::uint32_t c = 0; c < 4096; c += 16) {
            const float* t = &image[(std::size_t(r) * 4096 + c) * 4];
            for (int k = 0; k < 3; ++k) ASSERT_TRUE(std::isfinite(t[k]) && t[k] >= 0) << r << "," << c;
            // The same direction in the clear quarter-size backdrop.
            const float* s = &clear[(std::size_t(r / 4) * 1024 + c / 4) * 4];
            cloudy += std::fabs(t[1] - s[1]) > 0.05f * s[1];
            ++checked;
        }
    EXPECT_GT(cloudy, checked / 10);
    for (std::uint32_t r : {1024u, 1025u})
        for (int k = 0; k < 3; ++k) EXPECT_EQ(image[(std::size_t(r) * 4096 + 77) * 4 + k], ground[k]);
    // Packed as the texture holds it: one word per texel.
    EXPECT_EQ(sky::packRgb9e5(image).size(), std::size_t(4096) * 1026);
}
