// The table parts of the material surface query.
#include "renderer/live/surface_info.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

namespace {

// sRGB decoding on a 0..1 scale. It maps 0 to 0 and 1 to 1, so only the blended cases depend on
// the curve.
float lin(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }

}  // namespace

TEST(LiveSurfaceInfo, FirstTexelOfEveryFormatAndIndex) {
    // color0 = pure red (0xF800), color1 = pure blue (0x001F).
    struct Case {
        std::uint32_t format;
        std::uint16_t c0, c1;
        std::uint8_t index;
        // Expected colour still sRGB-encoded: palette entries are blended first and decoded
        // afterwards, so 2/3 is compared as lin(2/3), about 0.402.
        float r, g, b;
    } cases[] = {
        {71, 0xF800, 0x001F, 0, 1, 0, 0},          {71, 0xF800, 0x001F, 1, 0, 0, 1},
        {71, 0xF800, 0x001F, 2, 2.f / 3, 0, 1.f / 3}, {71, 0xF800, 0x001F, 3, 1.f / 3, 0, 2.f / 3},
        {71, 0x001F, 0xF800, 2, 0.5f, 0, 0.5f},    {71, 0x001F, 0xF800, 3, 0, 0, 0},  // three-colour mode
        {77, 0x001F, 0xF800, 3, 2.f / 3, 0, 1.f / 3},  // BC3 always four colours
    };
    for (const Case& c : cases) {
        std::uint8_t bytes[16] = {};
        // From format 76 on, the colour block follows 8 bytes of alpha data, left zero here.
        std::uint8_t* block = bytes + (c.format >= 76 ? 8 : 0);
        // Endpoints are little-endian: 0xF800 is stored as 00 F8. Their order picks the palette:
        // with c0 > c1, index 2 is (2 * c0 + c1) / 3; otherwise format 71 gives the average for
        // index 2 and black for index 3.
        block[0] = c.c0 & 0xFF;
        block[1] = c.c0 >> 8;
        block[2] = c.c1 & 0xFF;
        block[3] = c.c1 >> 8;
        block[4] = static_cast<std::uint8_t>(0xFC | c.index);  // other pixels' indices do not count
        const auto got = firstTexelLinear(c.format, bytes);
        ASSERT_TRUE(got);
        EXPECT_NEAR((*got)[0], lin(c.r), 1e-6) << c.format << " " << int(c.index);
        EXPECT_NEAR((*got)[1], lin(c.g), 1e-6);
        EXPECT_NEAR((*got)[2], lin(c.b), 1e-6);
    }
    const std::uint8_t rgba[16] = {255, 128, 0, 7};
    const auto got = firstTexelLinear(28, rgba);
    ASSERT_TRUE(got);
    EXPECT_NEAR((*got)[1], lin(128 / 255.0f), 1e-6);
    EXPECT_FALSE(firstTexelLinear(98, rgba));  // unsupported: the caller keeps 0.5
}

TEST(LiveSurfaceInfo, DefaultsAndWaterFromTheTables) {
    // Four words per layer: layer 1 reads words 4..7, where 3 sets both flag bits and the last
    // word is the roughness.
    const std::vector<std::uint32_t> params{0, 0, 0, 0, 3, 0, 0, std::bit_cast<std::uint32_t>(0.3f),
                                            0, 0, 0, std::bit_cast<std::uint32_t>(1.5f)};
    const MaterialSurfaceInfo one = surfaceInfoDefaults(params, 1), two = surfaceInfoDefaults(params, 2);
    EXPECT_TRUE(one.parameterFlag0 && one.parameterFlag1);
    EXPECT_FLOAT_EQ(one.roughness, 0.3f);
    EXPECT_FLOAT_EQ(two.roughness, 0.65f);  // out of range
    // Layer 9 would start at word 36 of a 12-word table, so it gets the same fallback.
    EXPECT_FLOAT_EQ(surfaceInfoDefaults(params, 9).roughness, 0.65f);

    // Layer 1 names record 14 (words 56..247) with bit 21.
    std::vector<std::uint32_t> words(56 + 192, 0);
    // Layer 1's row starts at word 28. The record number sits from bit 10 up and counts units of
    // four words: 14 * 4 = 56.
    words[28 + 24] = 14u << 10;
    words[56] = 1u << 21;
    // Stored in radians, reported in degrees.
    words[56 + 180] = std::bit_cast<std::uint32_t>(static_cast<float>(M_PI / 2));
    words[56 + 187] = std::bit_cast<std::uint32_t>(3.0f);
    words[56 + 185] = std::bit_cast<std::uint32_t>(0.25f);
    MaterialSurfaceInfo info;
    describeWater(words, 1, info);
    EXPECT_TRUE(info.water);
    EXPECT_NEAR(info.windDirection, 90.0f, 1e-4);
    EXPECT_FLOAT_EQ(info.caustics, 3.0f);
    EXPECT_FLOAT_EQ(info.waterColour[1], 0.25f);
    // Drops word 247, which holds none of the values set above; a record is still refused unless
    // all 192 words fit.
    words.pop_back();  // the record no longer fits
    MaterialSurfaceInfo none;
    describeWater(words, 1, none);
    EXPECT_FALSE(none.water);
}
