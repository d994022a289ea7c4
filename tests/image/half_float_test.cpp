/*
 * Checks half-to-float and float-to-half conversion bit by bit. The 65536 half patterns are sent
 * up and back down, then floats close to the rounding boundaries are sent down and compared with
 * the compiler's own _Float16. A short table of known results pins overflow, underflow and the
 * special values without relying on that reference.
 */
#include "image/half_float.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Comparing bit patterns rather than floats keeps 0.0 and -0.0 apart and lets NaN be compared at
// all.
std::uint32_t bitsOf(float f) {
    std::uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}
float floatOf(std::uint32_t b) {
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}
// The compiler's own binary16 conversions (round to nearest even) are the reference.
std::uint16_t referenceToHalf(float f) {
    _Float16 h = static_cast<_Float16>(f);
    std::uint16_t b;
    std::memcpy(&b, &h, 2);
    return b;
}
float referenceToFloat(std::uint16_t b) {
    _Float16 h;
    std::memcpy(&h, &b, 2);
    return static_cast<float>(h);
}

}  // namespace

TEST(HalfFloat, EveryHalfConvertsExactlyAndBack) {
    for (std::uint32_t h = 0; h < 65536; ++h) {
        const std::uint16_t half = static_cast<std::uint16_t>(h);
        const float f = halfToFloat(half);
        // 0x7C00 and 0xFC00 have a zero mantissa, so they are infinities and take the exact round
        // trip below.
        const bool nan = (h & 0x7C00) == 0x7C00 && (h & 0x3FF) != 0;
        if (nan) {
            ASSERT_TRUE(std::isnan(f)) << h;
            // Payload kept on the way up; on the way down the quiet bit is set.
            ASSERT_EQ(bitsOf(f), ((h & 0x8000u) << 16) | 0x7F800000u | ((h & 0x3FFu) << 13)) << h;
            // The mask is 0x1FF because bit 9 is already set by 0x7E00: 0x7C01 goes up as
            // 0x7F802000 and returns as 0x7E01.
            ASSERT_EQ(floatToHalf(f), (h & 0x8000u) | 0x7E00u | (h & 0x1FFu)) << h;
        } else {
            ASSERT_EQ(bitsOf(f), bitsOf(referenceToFloat(half))) << h;
            ASSERT_EQ(floatToHalf(f), half) << h;
        }
    }
}

TEST(HalfFloat, FloatsAroundEveryRoundingBoundaryMatchTheReference) {
    // For each pair of neighbouring finite halves: the floats a few units around the
    // midpoint (the tie and both sides), and around each half itself.
    for (std::uint32_t h = 0; h < 0x7C00; ++h) {
        for (std::uint32_t sign : {0u, 0x8000u}) {
            const float lo = halfToFloat(static_cast<std::uint16_t>(h | sign));
            const float hi = halfToFloat(static_cast<std::uint16_t>((h + 1) | sign));
            // A midpoint needs just one bit more than a half holds, so the cast to float is exact.
            // After 0x7BFF the neighbour is infinity, and so is mid.
            const std::uint32_t mid = bitsOf(static_cast<float>((static_cast<double>(lo) + hi) / 2));
            for (std::uint32_t centre : {bitsOf(lo), mid}) {
                for (int d = -2; d <= 2; ++d) {
                    // Stepping the bits moves to adjacent floats. Below +0 the sum wraps to
                    // 0xFFFFFFFF, a NaN, which the next line skips, as it does for steps past
                    // infinity.
                    const float f = floatOf(centre + static_cast<std::uint32_t>(d));
                    if (std::isnan(f)) continue;
                    ASSERT_EQ(floatToHalf(f), referenceToHalf(f)) << std::hexfloat << f;
                }
            }
        }
    }
}

TEST(HalfFloat, NamedValues) {
    struct Case { float f; std::uint16_t h; };
    // 65520 is halfway between 65504 and 65536 and goes to infinity, while 65519 stays at the
    // largest finite half. In the same way 2^-25 ties to zero, and the next float up gives the
    // smallest subnormal.
    const Case cases[] = {
        {65519.0f, 0x7BFF}, {65520.0f, 0x7C00}, {65536.0f, 0x7C00}, {1e6f, 0x7C00},
        {std::ldexp(1.0f, -25), 0x0000}, {std::nextafter(std::ldexp(1.0f, -25), 1.0f), 0x0001},
        {-0.0f, 0x8000}, {1.0f, 0x3C00}, {-2.0f, 0xC000}, {std::ldexp(1.0f, -14), 0x0400},
        {std::numeric_limits<float>::infinity(), 0x7C00}, {-std::numeric_limits<float>::infinity(), 0xFC00},
        {std::numeric_limits<float>::quiet_NaN(), 0x7E00},
    };
    for (const Case& c : cases) EXPECT_EQ(floatToHalf(c.f), c.h) << c.f;
}
