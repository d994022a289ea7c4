// The live switches' reading rule and the emitter test of added rows.
#include "renderer/live/feature_switches.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>

// Only a string made of zeros that fits the buffer turns a switch off. Seven zeros pass and eight
// do not, and a null pointer counts as not switched off.
TEST(LiveFeatureSwitches, ZeroWithinSevenCharactersTurnsOff) {
    EXPECT_FALSE(switchOffByZero(nullptr));
    EXPECT_TRUE(switchOffByZero("0"));
    EXPECT_TRUE(switchOffByZero("0000000"));
    EXPECT_FALSE(switchOffByZero("00000000"));  // does not fit the buffer: stays on
    EXPECT_FALSE(switchOffByZero("1"));
    EXPECT_FALSE(switchOffByZero(""));
}

TEST(LiveFeatureSwitches, EmitterFlags) {
    // Builds a material row with the same emission in words 4 to 6, stored as float bits, and the
    // flags in word 7. The other words stay zero.
    auto row = [](std::uint32_t flags, float e) {
        std::array<std::uint32_t, 28> r{};
        r[7] = flags;
        for (int k = 4; k < 7; ++k) r[k] = std::bit_cast<std::uint32_t>(e);
        return r;
    };
    struct Case {
        std::uint32_t flags;
        float emission;
        bool maps;
        std::uint32_t expected;
    } cases[] = {
        {1, 1.0f, false, 1}, {0x8F, 2.0f, false, 0x8F}, {1, -0.0f, false, 1}, {1, NAN, false, 0},
        {1, INFINITY, false, 0}, {1, -1.0f, false, 0}, {0x11, 1.0f, true, 0},  // gradient never
        {0x21, 1.0f, false, 0},  {0x21, 1.0f, true, 0x21}, {0x41, 1.0f, true, 0}, {0x101, 1.0f, true, 0},
        {0, 1.0f, true, 0},
    };
    for (const Case& c : cases) {
        const auto r = row(c.flags, c.emission);
        // An accepted row returns its flags unchanged, a refused one returns 0. Negative zero
        // passes while -1 fails, so the sign bit alone does not refuse a row. 0x21 is accepted
        // only when maps is true.
        EXPECT_EQ(liveEmitterFlags(r, c.maps, true, true), c.expected) << std::hex << c.flags << " " << c.emission;
    }
    // Each of the last two arguments can refuse a row on its own: the third being false stops the
    // plain row, the fourth stops 0x21 even with maps present.
    const auto plain = row(1, 1.0f);
    EXPECT_EQ(liveEmitterFlags(plain, false, false, true), 0u);
    EXPECT_EQ(liveEmitterFlags(row(0x21, 1.0f), true, true, false), 0u);
}
