// The white-balance fit against the renderer's own white-balance matrix.

#include <gtest/gtest.h>

#include <cmath>

#include "renderer/core/frame_settings.h"
#include "ui/states/post/white_balance.h"

namespace {

using post_panel::fitWhiteBalance;

// The grey that the white balance (T, t) turns neutral: M⁻¹ · (1, 1, 1).
std::array<double, 3> greyFor(double temperature, double tint) {
    const Matrix3d m = whiteBalanceMatrix(true, temperature, tint);
    const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], i = m[8];
    const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    const double inv[9] = {(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det,
                           (f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det,
                           (d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det};
    return {inv[0] + inv[1] + inv[2], inv[3] + inv[4] + inv[5], inv[6] + inv[7] + inv[8]};
}

TEST(WhiteBalanceFit, EqualChannelsAreDaylight) {
    for (double v : {0.01, 0.5, 40.0}) {
        const auto fit = fitWhiteBalance({v, v, v});
        ASSERT_TRUE(fit.valid);
        EXPECT_NEAR(fit.temperature, 6500, 1.0) << v;
        EXPECT_NEAR(fit.tint, 0, 0.001) << v;
        EXPECT_LT(fit.residual, 0.02);
    }
}

TEST(WhiteBalanceFit, TheGreyOfAWhiteBalanceFitsBackToIt) {
    for (double temperature = 2500; temperature <= 11000; temperature += 50)
        for (double tint : {-0.5, -0.45, -0.2, 0.0, 0.3, 0.45, 0.5}) {
            const auto fit = fitWhiteBalance(greyFor(temperature, tint));
            ASSERT_TRUE(fit.valid);
            EXPECT_LT(fit.residual, 1e-6) << temperature << " " << tint;
            // At 4000 K the locus changes segment and the tint's direction turns within a
            // kelvin: the tinted locus folds over itself there, and a strong tint's grey is
            // neutralised exactly (the residual above) by a second pair a few kelvin away as well.
            if (temperature == 4000 && std::fabs(tint) > 0.3) {
                EXPECT_NEAR(fit.temperature, temperature, 3.5) << tint;
                continue;
            }
            EXPECT_NEAR(fit.temperature, temperature, 2.0) << temperature << " " << tint;
            EXPECT_NEAR(fit.tint, tint, 0.002) << temperature << " " << tint;
        }
}

TEST(WhiteBalanceFit, BeyondTheRangeGivesTheClosestMatch) {
    const auto fit = fitWhiteBalance({1.0, 0.25, 0.01});
    ASSERT_TRUE(fit.valid);
    EXPECT_NEAR(fit.temperature, 2000, 0.5);
    EXPECT_GT(fit.residual, 0.02);
}

TEST(WhiteBalanceFit, UnusableSamplesAreRefused) {
    for (const std::array<double, 3> s : {std::array<double, 3>{0, 1, 1}, {1, 0, 1}, {1, 1, -0.1}, {NAN, 1, 1}, {INFINITY, 1, 1}})
        EXPECT_FALSE(fitWhiteBalance(s).valid);
}

}  // namespace
