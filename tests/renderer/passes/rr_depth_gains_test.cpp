// The depth match of the Ray Reconstruction energy correction: frames measured per depth, the
// gains a still frame's mean moves, the still mean over 21-float records, and its line.
#include "renderer/passes/rr_depth_gains.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

TEST(RrDepthGains, UpdateRules) {
    struct Case {
        const char* name;
        std::uint32_t frames;  // frames measured at depth 3, each with ratio 0.5
        double stillMean;
        std::uint32_t depthCount;
        float startGain;
        std::uint32_t changed;
        float gain;
    };
    const Case cases[] = {
        {"halfway toward still/measured", 3, 0.6, 9, 1.0f, 1, 1.1f},
        {"two frames are not enough", 2, 0.6, 9, 1.0f, 0, 1.0f},
        {"depth past the depth count", 3, 0.6, 3, 1.0f, 0, 1.0f},
        {"exactly 4 x still counts", 3, 2.0, 9, 1.0f, 1, 1.8f},  // 0.5 + 2 clamped to 1.8
        {"4.01 x does not", 3, 2.005, 9, 1.0f, 0, 1.0f},
        {"0.5 x does not", 3, 0.25, 9, 1.0f, 0, 1.0f},
        {"clamped below at 0.95", 3, 0.26, 9, 0.9f, 1, 0.95f},
        {"a dark still changes nothing", 3, 0.0, 9, 1.0f, 0, 1.0f},
    };
    for (const Case& c : cases) {
        RrDepthGains g;
        g.gain[3] = c.startGain;
        for (std::uint32_t i = 0; i < c.frames; ++i) g.addFrame(3, 1.0, 2.0);
        EXPECT_EQ(g.update(c.stillMean, c.depthCount), c.changed) << c.name;
        EXPECT_NEAR(g.gain[3], c.gain, 1e-6) << c.name;
    }
    // Frames that measure nothing add nothing; a camera move clears the statistics only.
    RrDepthGains g;
    g.addFrame(2, 1.0, 0.0);
    g.addFrame(2, std::nan(""), 1.0);
    g.addFrame(2, -1.0, 1.0);
    g.addFrame(9, 1.0, 1.0);
    EXPECT_EQ(g.count[2], 0u);
    g.gain[2] = 1.5f;
    g.addFrame(2, 1.0, 1.0);
    g.clearStatistics();
    EXPECT_EQ(g.count[2], 0u);
    EXPECT_EQ(g.gain[2], 1.5f);
    g.reset();
    EXPECT_EQ(g.gain[2], 1.0f);
}

TEST(RrDepthGains, StillMeanAndItsLine) {
    std::vector<float> records(21 * 3, 0.0f);
    records[0] = records[1] = records[2] = 1.0f;                    // luminance 1
    records[21] = std::nan("");                                     // skipped
    records[42] = -1.0f, records[43] = 0.5f, records[44] = 0.0f;    // red counts as 0
    double mean = 0;
    ASSERT_TRUE(rrStillMean(records.data(), records.size(), 21, mean));
    EXPECT_NEAR(mean, (1.0 + 0.7152 * 0.5) / 2, 1e-9);
    EXPECT_FALSE(rrStillMean(records.data() + 21, 3, 21, mean));  // only the NaN record

    RrDepthGains g;
    for (int i = 0; i < 3; ++i) g.addFrame(1, 1.0, 2.0);
    EXPECT_EQ(rrDepthMatch(g, records.data(), records.size(), 9, -20.0f), "");  // too dark at -20 EV
    EXPECT_EQ(rrDepthMatch(g, records.data(), records.size(), 9, 0.0f),
              "RR DEPTH MATCH stopped_mean=0.6788 depth1_mean=0.5 frames=3 gain1=1.1788");
}
