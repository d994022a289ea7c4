/*
 * Pins the texture format tables, the mip size arithmetic and the equality of encode requests. The
 * expected codes, unit sizes and use-to-format pairs are written out by hand, so a changed table
 * entry fails here and has to be changed in both places.
 */
#include "image/texture_formats.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace texsvc;

TEST(TextureFormats, NamesCodesAndFits) {
    EXPECT_STREQ(formatName(0), "?");
    EXPECT_STREQ(formatName(10), "?");
    EXPECT_STREQ(formatName(1), "bc1-srgb");
    EXPECT_STREQ(formatName(9), "rgba16f");
    EXPECT_STREQ(useName(6), "?");
    EXPECT_STREQ(useName(2), "normal");
    const std::uint32_t dxgi[10] = {0, 72, 78, 83, 80, 61, 56, 28, 29, 10};
    const std::uint32_t unit[10] = {0, 8, 16, 16, 8, 1, 2, 4, 4, 8};
    // Runs two past the last known code, 9, because unknown codes must yield 0. The conditional
    // keeps 10 and 11 from indexing the ten-entry arrays.
    for (std::uint8_t f = 0; f < 12; ++f) {
        EXPECT_EQ(dxgiFormatOf(f), f <= 9 ? dxgi[f] : 0u) << int(f);
        EXPECT_EQ(bytesPerUnit(f), f <= 9 ? unit[f] : 0u) << int(f);
    }
    // The whole use × format table: exactly these pairs fit.
    const std::vector<std::vector<int>> fits = {{1, 2, 8}, {2, 8}, {3, 7}, {4, 5, 6}, {1, 4, 5, 6, 7, 8}, {9}, {}};
    for (std::uint8_t use = 0; use <= 6; ++use)
        for (std::uint8_t f = 0; f <= 10; ++f) {
            bool listed = std::find(fits[use].begin(), fits[use].end(), f) != fits[use].end();
            EXPECT_EQ(formatFitsUse(use, f), listed) << int(use) << " " << int(f);
        }
}

TEST(TextureFormats, MipSizes) {
    struct Count { std::uint32_t w, h, levels; };
    // Levels halve, rounding down, until both sides are 1: 5x3 goes 5x3, 2x1, 1x1, so 3. An empty
    // image still counts one level.
    for (const Count& c : {Count{1, 1, 1}, Count{4096, 1, 13}, Count{5, 3, 3}, Count{0, 0, 1}, Count{1, 16384, 15}})
        EXPECT_EQ(mipLevelCount(c.w, c.h), c.levels) << c.w << "x" << c.h;
    struct Bytes { std::uint8_t f; std::uint32_t w, h, level; std::uint64_t bytes; };
    // Block formats round up to whole 4x4 blocks: 5x3 in format 1 is 2x1 blocks of 8 bytes, 16 in
    // all, and the 1x1 level of 4096x4096 still takes a full block.
    const Bytes cases[] = {
        {1, 4096, 4096, 12, 8}, {6, 5, 3, 1, 4}, {1, 5, 3, 0, 16}, {2, 8, 4, 1, 16},
        {9, 16384, 16384, 0, 16384ull * 16384 * 8}, {5, 7, 7, 2, 1}, {0, 64, 64, 0, 0},
    };
    for (const Bytes& c : cases) EXPECT_EQ(mipLevelBytes(c.f, c.w, c.h, c.level), c.bytes) << int(c.f) << " " << c.w;
    // Ten texels need three blocks of 8 bytes. Below, level 1 is 5 texels of 4 bytes.
    EXPECT_EQ(mipRowBytes(1, 10, 0), 24u);
    EXPECT_EQ(mipRowBytes(7, 10, 1), 20u);
}

TEST(TextureFormats, SameRequestComparesGammaOnlyForPowerCurves) {
    EncodeRequest a, b;
    EXPECT_TRUE(sameEncodeRequest(a, b));
    for (std::uint8_t transfer : {0, 1, 2}) {
        a.transfer = b.transfer = transfer;
        a.gamma = 2.2f;
        b.gamma = 1.8f;
        EXPECT_EQ(sameEncodeRequest(a, b), transfer != 1) << int(transfer);
    }
    a.transfer = b.transfer = 1;
    a.gamma = b.gamma = std::nanf("");
    // NaN differs from itself, so under transfer 1 a request does not even match itself.
    EXPECT_FALSE(sameEncodeRequest(a, a));
    EncodeRequest c;
    c.sourceDigest[31] = 1;
    EXPECT_FALSE(sameEncodeRequest(EncodeRequest{}, c));
    c = EncodeRequest{};
    c.maxSize = 1024;
    EXPECT_FALSE(sameEncodeRequest(EncodeRequest{}, c));
    c = EncodeRequest{};
    c.channel = 4;
    EXPECT_FALSE(sameEncodeRequest(EncodeRequest{}, c));
}
