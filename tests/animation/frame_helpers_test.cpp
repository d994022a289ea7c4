/*
 * Checks day-of-year counting and the blending of 3x4 transforms. The transform tests build
 * row-major matrices from an angle, a uniform scale and an x offset, blend two of them and compare
 * entries with the expected in-between.
 */
#include "animation/day_of_year.h"
#include "animation/transform_interpolation.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(DayOfYearFromDate, CountsLeapYearsAndClampsTheMonth) {
    // Months are clamped but days are not: month 13 counts as December, 334 + 1 = 335, and 30
    // February 2023 gives 31 + 30 = 61. 1900 is no leap year, 2000 is one.
    const struct {
        int year, month, day, expected;
    } cases[] = {
        {2024, 3, 1, 61}, {2023, 3, 1, 60}, {1900, 3, 1, 60}, {2000, 3, 1, 61}, {2023, 0, 5, 5},
        {2023, 13, 1, 335}, {2023, 2, 30, 61}, {2024, 1, 1, 1}, {2024, 12, 31, 366},
    };
    for (const auto& c : cases)
        EXPECT_EQ(anim::dayOfYearFromDate(c.year, c.month, c.day), c.expected) << c.year << "-" << c.month << "-" << c.day;
}

anim::Transform3x4 rotationZ(double angle, float scale, float tx) {
    const auto c = static_cast<float>(std::cos(angle) * scale), s = static_cast<float>(std::sin(angle) * scale);
    return {c, -s, 0, tx, s, c, 0, 0, 0, 0, scale, 0};
}

TEST(InterpolateTransform3x4, BlendsRotationOnTheShorterArcAndStretchLinearly) {
    const auto a = rotationZ(0.0, 1.0f, 0.0f);
    const auto b = rotationZ(M_PI / 2, 3.0f, 10.0f);
    // Fractions at or beyond an end return that end's matrix bit for bit, without a trip through
    // the decomposition.
    EXPECT_EQ(anim::interpolateTransform3x4(a, b, -0.5), a);
    EXPECT_EQ(anim::interpolateTransform3x4(a, b, 1.0), b);

    const auto mid = anim::interpolateTransform3x4(a, b, 0.5);
    // Averaging the entries would give 0.5 in the first one; turning by 45° with scale 2 gives 2 ·
    // cos 45° ≈ 1.41.
    const auto expected = rotationZ(M_PI / 4, 2.0f, 5.0f);
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(mid[i], expected[i], 1e-5) << i;

    // 350° to 10° goes through 0°, not back through 180°.
    const auto c = anim::interpolateTransform3x4(rotationZ(-M_PI / 18, 1, 0), rotationZ(M_PI / 18, 1, 0), 0.5);
    EXPECT_NEAR(c[0], 1.0, 1e-6);
    EXPECT_NEAR(c[4], 0.0, 1e-6);
}

TEST(InterpolateTransform3x4, KeepsAMirrorInTheStretchAndFallsBackForDegenerateInput) {
    anim::Transform3x4 mirror = rotationZ(0.0, 1.0f, 0.0f);
    // One negated axis makes the determinant negative, which no rotation can express, so the sign
    // has to survive in the stretch.
    mirror[0] = -1.0f;
    const auto m = anim::interpolateTransform3x4(mirror, mirror, 0.3);
    EXPECT_EQ(m, mirror);
    anim::Transform3x4 other = mirror;
    other[3] = 4.0f;
    const auto blended = anim::interpolateTransform3x4(mirror, other, 0.5);
    EXPECT_NEAR(blended[0], -1.0, 1e-6);
    EXPECT_NEAR(blended[3], 2.0, 1e-6);

    const anim::Transform3x4 zero{};
    // A zero matrix has no rotation to extract, yet the offset still blends: halfway from 0 to 2
    // is 1.
    const auto z = anim::interpolateTransform3x4(zero, rotationZ(0.0, 2.0f, 2.0f), 0.5);
    for (float v : z) EXPECT_TRUE(std::isfinite(v));
    EXPECT_NEAR(z[3], 1.0, 1e-6);
}

}  // namespace
