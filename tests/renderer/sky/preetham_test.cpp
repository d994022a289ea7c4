// The Preetham sky of one sun: its zenith, its channel scales and correction choice, and
// directions below the horizon.
#include "renderer/sky/preetham.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

sky::SkyBakeParams sunAt(float elevation, float turbidity, bool physical, int model = 5) {
    sky::SkyBakeParams p;
    p.mode = 1;
    p.sunElevation = elevation;
    p.sunAzimuth = 0;
    p.turbidity = turbidity;
    p.physical = physical;
    p.skyModel = model;
    return p;
}

}  // namespace

TEST(PreethamSky, ZenithHoldsTheZenithLuminanceAndChromaticity) {
    for (float e : {10.0f, 45.0f, 80.0f})
        for (float t : {2.0f, 4.0f}) {
            const sky::PreethamSky s(sunAt(e, t, true));
            const auto xyY = s.xyY(0, 0, 1);
            EXPECT_NEAR(xyY[2], s.zenith()[0], 1e-12 * s.zenith()[0]);
            EXPECT_NEAR(xyY[0], s.zenith()[1], 1e-12);
            EXPECT_NEAR(xyY[1], s.zenith()[2], 1e-12);
            // Brighter toward the sun than away from it.
            const auto& d = s.sunDirection();
            EXPECT_GT(s.xyY(d[0], d[1], d[2])[2], s.xyY(-d[0], -d[1], std::fabs(d[2]))[2]);
        }
    // The model clamps the sun to 0.5..90 degrees and the turbidity to 1.7..10.
    const sky::PreethamSky low(sunAt(-5, 20, true));
    EXPECT_DOUBLE_EQ(low.clampedSunElevationDegrees(), 0.5);
    EXPECT_EQ(low.perez()[0][0], 0.1787 * 10 - 1.4630);
}

TEST(PreethamSky, ChannelScalesAndCorrectionFollowThePhysicalFlag) {
    const sky::PreethamSky physical(sunAt(30, 3, true, 3));
    for (double c : physical.channelScales()) EXPECT_DOUBLE_EQ(c, 2.0 * std::numbers::pi / 3.0);
    EXPECT_EQ(physical.correction(), sky::buildSkyCorrection(30, 3, 3));
    // Not physical: the sky's average colour (table C) scaled to 1/29, and always table T1.
    const sky::PreethamSky plain(sunAt(30, 3, false, 3));
    const sky::Rgb tint = sky::skyCoefficientsForElevation(sky::kSkyTintTableC, 30, 3);
    for (int c = 0; c < 3; ++c) EXPECT_DOUBLE_EQ(plain.channelScales()[c], (1.0 / 29.0) / tint[c]);
    EXPECT_EQ(plain.correction(), sky::buildSkyCorrection(30, 3, 5));
    // The radiance is the plain model times scale times correction.
    const double d[3] = {0.3, 0.4, std::sqrt(1 - 0.25)};
    const auto rgb = physical.uncorrectedRgb(d[0], d[1], d[2]);
    const double gamma = std::acos(d[0] * physical.sunDirection()[0] + d[1] * physical.sunDirection()[1] +
                                   d[2] * physical.sunDirection()[2]);
    const auto k = sky::sampleSkyCorrection(physical.correction(), std::asin(d[2]) * 180 / std::numbers::pi,
                                            gamma * 180 / std::numbers::pi);
    const sky::Rgb r = physical.radiance(d[0], d[1], d[2]);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(r[c], static_cast<float>(std::max(rgb[c], 0.0) * physical.channelScales()[c] * std::max(k[c], 0.0)));
}

TEST(PreethamSky, BelowTheHorizonTheSkyIsTheHorizonAtTheSameAngleToTheSun) {
    const sky::PreethamSky s(sunAt(30, 2.5f, true));
    const double pi = std::numbers::pi;
    const double a1 = 60 * pi / 180, below = -10 * pi / 180;
    const double d1[3] = {std::cos(a1) * std::cos(below), std::sin(a1) * std::cos(below), std::sin(below)};
    const auto& sun = s.sunDirection();
    // The horizon direction with the same cosine to the sun (the sun stands at azimuth 0).
    const double cosGamma = d1[0] * sun[0] + d1[1] * sun[1] + d1[2] * sun[2];
    const double a2 = std::acos(cosGamma / sun[0]);
    const sky::Rgb under = s.radiance(d1[0], d1[1], d1[2]);
    const sky::Rgb horizon = s.radiance(std::cos(a2), std::sin(a2), 0.0);
    for (int c = 0; c < 3; ++c) {
        EXPECT_TRUE(std::isfinite(under[c]));
        EXPECT_NEAR(under[c], horizon[c], 1e-5f * horizon[c]);
    }
}
