// The card thumbnail encoder: which sources it takes, the box reduction's block edges and
// rounding, the PNG it makes, and its failure texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/process/switches.h"
#include "app/records/camera_thumbnail.h"
#include "platform/imaging/imaging.h"
#include "renderer/post/thumbnail_encoding.h"

namespace {

std::string refusal(std::span<const std::uint8_t> bytes, std::uint32_t w, std::uint32_t h) {
    try {
        encodeThumbnailPng(bytes, w, h);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "accepted";
}

// Blue of thumbnail pixel (c, r).
int blueAt(const std::vector<std::uint8_t>& pixels, int c, int r) { return pixels[(r * 150 + c) * 4]; }

}  // namespace

TEST(ThumbnailEncoding, RefusesSourcesOfTheWrongSizeWithoutReadingThem) {
    struct Case {
        const char* what;
        std::uint32_t w, h;
        std::size_t bytes;
    };
    const Case cases[] = {
        {"too narrow", 149, 84, 149 * 84 * 4},
        {"too low", 150, 83, 150 * 83 * 4},
        {"one byte short", 150, 84, 150 * 84 * 4 - 1},
        {"one byte over", 150, 84, 150 * 84 * 4 + 1},
        // 32768 x 32769 x 4 is 2^32 + 131,072: in 32 bits the sides would pass a 131,072-byte buffer.
        {"32-bit byte count wraps", 32768, 32769, 131072},
        // 2^31 x 2^31 x 4 is 2^64: in 64 bits the sides would pass an empty buffer.
        {"64-bit byte count wraps", 0x80000000u, 0x80000000u, 0},
    };
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> source(c.bytes, 7);
        EXPECT_EQ(refusal(source, c.w, c.h), "Invalid thumbnail source image") << c.what;
    }
}

TEST(ThumbnailEncoding, A150By84SourceIsCopiedWithAlphaForcedOpaque) {
    std::vector<std::uint8_t> source(150 * 84 * 4);
    for (std::size_t i = 0; i < source.size(); i += 4) {
        source[i] = static_cast<std::uint8_t>(i / 4);  // blue varies per pixel
        source[i + 1] = 20;
        source[i + 2] = 30;
        source[i + 3] = 0;
    }
    std::vector<std::uint8_t> expected = source;
    for (std::size_t i = 3; i < expected.size(); i += 4) expected[i] = 255;
    EXPECT_EQ(reduceThumbnailPixels(source, 150, 84), expected);

    // The PNG holds exactly that picture, 8-bit RGBA, and passes the project's check.
    const std::vector<std::uint8_t> png = encodeThumbnailPng(source, 150, 84);
    EXPECT_TRUE(isCameraThumbnailPng(png));
    const imaging::DecodedImage image = imaging::decode(png.data(), png.size());
    ASSERT_EQ(image.width, 150u);
    ASSERT_EQ(image.height, 84u);
    EXPECT_EQ(image.sourceChannels, 4u);
    EXPECT_EQ(image.sourceBits, 8u);
    for (std::size_t p = 0; p < 150 * 84; ++p) {
        ASSERT_EQ(image.rgba8[4 * p], 30) << p;
        ASSERT_EQ(image.rgba8[4 * p + 1], 20) << p;
        ASSERT_EQ(image.rgba8[4 * p + 2], source[4 * p]) << p;
        ASSERT_EQ(image.rgba8[4 * p + 3], 255) << p;
    }
}

// 1920 x 1080: blocks of 12 or 13 columns (edges at 1920 c / 150) and 12 or 13 rows (1080 r /
// 84). One white source column or row gives 255 / 12 = 21.25 -> 21 in a 12-wide block and
// 255 / 13 = 19.6 -> 20 in a 13-wide one, so the value says which block took it and how wide it is.
TEST(ThumbnailEncoding, ABoxOf12Or13PixelsAveragesWithRounding) {
    struct Case {
        bool column;
        std::uint32_t at;     // the white source column or row
        int block;            // the thumbnail column or row it lands in
        int value;
    };
    const Case cases[] = {
        {true, 11, 0, 21},  {true, 12, 1, 20},  {true, 24, 1, 20},  {true, 63, 4, 20},
        {true, 64, 5, 21},  {true, 1919, 149, 20}, {false, 11, 0, 21}, {false, 12, 1, 20},
        {false, 89, 6, 20}, {false, 90, 7, 21}, {false, 1079, 83, 20},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> source(1920 * 1080 * 4, 0);
        for (std::uint32_t i = 0; i < (c.column ? 1080u : 1920u); ++i) {
            const std::size_t x = c.column ? c.at : i, y = c.column ? i : c.at;
            source[(y * 1920 + x) * 4] = 255;
        }
        const std::vector<std::uint8_t> pixels = reduceThumbnailPixels(source, 1920, 1080);
        const int x = c.column ? c.block : 40, y = c.column ? 40 : c.block;
        EXPECT_EQ(blueAt(pixels, x, y), c.value) << (c.column ? "column " : "row ") << c.at;
        // Its neighbours took none of it.
        for (int d : {-1, 1}) {
            const int n = c.block + d;
            if (n < 0 || n >= (c.column ? 150 : 84)) continue;
            EXPECT_EQ(c.column ? blueAt(pixels, n, 40) : blueAt(pixels, 40, n), 0) << c.at;
        }
    }
}

TEST(ThumbnailEncoding, TheTestHookFailsAsAFailedEncodingDoes) {
    const std::vector<std::uint8_t> source(300 * 168 * 4, 90);
    ::setenv("HALCYTE_THUMBNAIL_FAIL", "1", 1);
    switches::resetForTests();
    const std::string text = refusal(source, 300, 168);
    ::unsetenv("HALCYTE_THUMBNAIL_FAIL");
    switches::resetForTests();
    EXPECT_EQ(text, "Thumbnail PNG encoder HRESULT=2147500037");  // E_FAIL, as the GPU result check words it
    EXPECT_TRUE(isCameraThumbnailPng(encodeThumbnailPng(source, 300, 168)));
}
