// The clay settings word handed to the renderer.
#include "app/records/clay_flags.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(ClayFlags, WordFromTheSettings) {
    ClayOptions clay;
    EXPECT_EQ(clayFlagsWord(clay), 0u);  // off, whatever the options
    clay.enabled = true;
    // Defaults: refraction, bump and opacity kept; albedo 0.5 -> round(63.5) = 64.
    EXPECT_EQ(clayFlagsWord(clay), 1u << 17 | 1u << 18 | 1u << 20 | 1u << 21 | 64u << 25);
    struct Case {
        float albedo;
        std::uint32_t code;
    } cases[] = {{0.0f, 0}, {1.0f, 127}, {-3.0f, 0}, {7.0f, 127}, {NAN, 64}, {INFINITY, 64}, {0.2f, 25}};
    clay = ClayOptions{true, false, true, false, false, true, 0.0f};
    for (Case c : cases) {
        clay.albedo = c.albedo;
        EXPECT_EQ(clayFlagsWord(clay), 1u << 17 | 1u << 19 | 1u << 22 | c.code << 25) << c.albedo;
    }
}
