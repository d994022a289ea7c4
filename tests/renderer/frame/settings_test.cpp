// Post-only comparisons and the white-balance matrix.
#include "renderer/core/frame_settings.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

namespace lw = lighting::word;

// The two comparisons split the words between them: one skips the post block, the other reads
// nothing else, so a single pair of settings can pass one and fail the other.
TEST(FrameSettings, PostOnlyWordsDecideWhetherATraceIsNeeded) {
    LightingSettings a, b;
    b[lw::exposure] = 2.5f;
    b[lw::bloomEnabled] = 1;
    b[184] = 7;  // a word of the 126-word post block
    EXPECT_TRUE(sameExceptPostOnly(a, b));
    EXPECT_FALSE(samePostOnlySettings(a, b));
    b[lw::sunIntensity] = 2;
    EXPECT_FALSE(sameExceptPostOnly(a, b));

    copyPostOnlySettings(a, b);
    EXPECT_TRUE(samePostOnlySettings(a, b));
    EXPECT_NE(a[lw::sunIntensity], b[lw::sunIntensity]);  // only the post words travelled
    // The comparison is by float value, not by bytes: -0 and 0 differ in their sign bit yet count
    // as equal, while a NaN never equals itself.
    b[lw::exposure] = -0.0f;
    a[lw::exposure] = 0.0f;
    EXPECT_TRUE(samePostOnlySettings(a, b));
    a[lw::exposure] = b[lw::exposure] = std::nanf("");
    EXPECT_FALSE(samePostOnlySettings(a, b));
}

// The light's own white, as a linear sRGB colour, comes out neutral.
TEST(FrameSettings, WhiteBalanceNeutralisesTheChosenLight) {
    const Matrix3d identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // Exact equality: the neutral point and the switched-off case add no rounding.
    EXPECT_EQ(whiteBalanceMatrix(true, 6500, 0), identity);
    EXPECT_EQ(whiteBalanceMatrix(false, 3000, 0.4), identity);
    EXPECT_NE(whiteBalanceMatrix(true, 6500, 0.5), identity);
    // 1000 and 2000 give the same matrix, so low temperatures are held to a lower bound.
    EXPECT_EQ(whiteBalanceMatrix(true, 1000, 0.2), whiteBalanceMatrix(true, 2000, 0.2));
    // A NaN temperature ends up at neutral instead of spreading into the matrix.
    const Matrix3d nanTemperature = whiteBalanceMatrix(true, std::nan(""), 0);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(nanTemperature[i], identity[i], 1e-9);

    // Linear sRGB to XYZ for a D65 white, stored row by row.
    const Matrix3d toXyz = {0.4123907992659595, 0.35758433938387796, 0.1804807884018343,
                            0.21263900587151036, 0.7151686787677559, 0.07219231536073371,
                            0.01933081871559185, 0.11919477979462599, 0.9505321522496607};
    const Matrix3d toRgb = invertMatrix3x3(toXyz);
    for (auto [temperature, tint] : {std::pair{3200.0, 0.0}, {9000.0, -0.3}, {5000.0, 0.8}}) {
        const auto white = tintedWhiteXyz(temperature, tint);
        double rgb[3], out[3];
        const Matrix3d m = whiteBalanceMatrix(true, temperature, tint);
        for (int r = 0; r < 3; ++r) rgb[r] = toRgb[r * 3] * white[0] + toRgb[r * 3 + 1] * white[1] + toRgb[r * 3 + 2] * white[2];
        for (int r = 0; r < 3; ++r) out[r] = m[r * 3] * rgb[0] + m[r * 3 + 1] * rgb[1] + m[r * 3 + 2] * rgb[2];
        // Only the ratios are checked, so the overall brightness may change.
        EXPECT_NEAR(out[0] / out[1], 1.0, 1e-9) << temperature;
        EXPECT_NEAR(out[2] / out[1], 1.0, 1e-9) << temperature;
    }
    // A warmer light is cooled: red loses against blue.
    const Matrix3d warm = whiteBalanceMatrix(true, 3200, 0);
    // A row's sum is that channel's output for the input (1, 1, 1): row 0 is red, row 2 blue.
    EXPECT_LT(warm[0] + warm[1] + warm[2], warm[6] + warm[7] + warm[8]);
}

}  // namespace
