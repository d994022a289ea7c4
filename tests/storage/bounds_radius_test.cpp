/*
 * Checks that a box's radius is half its diagonal, and zero for boxes that are a point, inverted
 * or hold a NaN.
 */
#include "storage/bounds_radius.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(BoundsRadius, HalfTheDiagonalOrZeroForEmptyBoxes) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::array<float, 6> box;
        float radius;
    };
    // Three minimums, then three maximums: sides 2, 2 and 1 give a diagonal of 3, so 1.5.
    const Case cases[] = {
        {{0, 0, 0, 2, 2, 1}, 1.5f},
        {{-1, -2, -3, 1, 2, 3}, std::sqrt(56.0f) * 0.5f},
        {{5, 5, 5, 5, 5, 5}, 0.0f},
        {{0, 0, 1, 1, 1, 0}, 0.0f},
        {{0, nan, 0, 1, 1, 1}, 0.0f},
        {{0, 0, 0, 1, nan, 1}, 0.0f},
    };
    for (const Case& c : cases) EXPECT_EQ(storage::boundsRadius(c.box), c.radius);
}
