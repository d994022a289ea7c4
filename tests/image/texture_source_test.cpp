/*
 * Checks image decoding at two depths: TGA files assembled byte by byte, which fix the pixel order
 * and the exact error texts, and files written by Pillow, which show that outside encoders' output
 * is read correctly. The caller's last argument to decodeImageFile chooses between 8-bit and
 * linear float output. The Pillow part needs a working Python, and its tests share one image
 * object, so each decode must replace what the one before it left.
 */
#include "image/float_image.h"
#include "image/texture_source.h"
#include "support/peer_tools.h"
#include "support/process_driver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace fs = std::filesystem;
using texsvc::SourceImage;

namespace {

// Fills the 18-byte TGA header, with 16-bit sizes stored low byte first: a width of 300 becomes
// 44, 1. The bytes left at 0 mean no image ID and no colour map, so pixel data starts right after
// the header.
std::vector<std::uint8_t> tgaHeader(std::uint8_t type, std::uint16_t w, std::uint16_t h, std::uint8_t depth, std::uint8_t descriptor) {
    std::vector<std::uint8_t> b(18, 0);
    b[2] = type;
    b[12] = static_cast<std::uint8_t>(w);
    b[13] = static_cast<std::uint8_t>(w >> 8);
    b[14] = static_cast<std::uint8_t>(h);
    b[15] = static_cast<std::uint8_t>(h >> 8);
    b[16] = depth;
    b[17] = descriptor;
    return b;
}

}  // namespace

TEST(TextureSource, TgaForms) {
    // 3×2 true-colour image, pixels numbered in red.
    std::vector<std::uint8_t> plain = tgaHeader(2, 3, 2, 32, 0x20);
    // TGA stores blue, green, red, alpha, so {0, 7, r, 9} must come out as r, 7, 0, 9.
    for (std::uint8_t r = 1; r <= 6; ++r) plain.insert(plain.end(), {0, 7, r, 9});
    // A 2×2 image run-length coded, bottom row first, right to left: a raw packet, then a run packet of
    // six equal pixels of which only two remain, which must stop cleanly.
    std::vector<std::uint8_t> rle = tgaHeader(10, 2, 2, 24, 0x10);
    // The low seven bits of a packet byte hold the count less one: 0x01 is two raw pixels, 0x80 |
    // 5 a run of six. In file order the pixels are 40, 30, 10, 10, starting at the bottom right,
    // so the top row reads 10, 10 and the bottom row 30, 40.
    rle.insert(rle.end(), {0x01, 0, 0, 40, 0, 0, 30, 0x80 | 5, 0, 0, 10});
    std::vector<std::uint8_t> grey = tgaHeader(11, 2, 1, 8, 0x20);
    grey.insert(grey.end(), {0x81, 77});

    struct Case { std::string name; std::vector<std::uint8_t> bytes; std::vector<std::uint8_t> rgba; };
    const Case cases[] = {
        {"plain", plain, {1, 7, 0, 9, 2, 7, 0, 9, 3, 7, 0, 9, 4, 7, 0, 9, 5, 7, 0, 9, 6, 7, 0, 9}},
        {"rleBottomUpRightToLeft", rle, {10, 0, 0, 255, 10, 0, 0, 255, 30, 0, 0, 255, 40, 0, 0, 255}},
        {"grey", grey, {77, 77, 77, 255, 77, 77, 77, 255}},
    };
    for (const Case& c : cases) {
        SourceImage img;
        std::string error;
        // The upper-case extension also shows that the choice of decoder ignores case.
        ASSERT_TRUE(texsvc::decodeImageFile("a/B.TGA", c.bytes, img, error, false)) << c.name << ": " << error;
        EXPECT_FALSE(img.isFloat);
        EXPECT_EQ(img.rgba8, c.rgba) << c.name;
    }

    std::vector<std::uint8_t> mapped = plain;
    // Byte 1 says that a colour map is present, which is refused even though the image type is
    // true colour.
    mapped[1] = 1;
    std::vector<std::uint8_t> sixteen = tgaHeader(2, 1, 1, 16, 0);
    sixteen.insert(sixteen.end(), {0, 0});
    std::vector<std::uint8_t> zeroWide = tgaHeader(2, 0, 1, 24, 0);
    std::vector<std::uint8_t> cutRle = tgaHeader(10, 4, 4, 24, 0);
    // The packet announces six raw pixels, 18 bytes, and only three bytes follow.
    cutRle.insert(cutRle.end(), {0x05, 1, 2, 3});
    // The header claims 65535x65535 pixels, about 17 GB once decoded, while the single packet
    // supplies 128. The decoder must report truncation for it like for the small files.
    std::vector<std::uint8_t> hugeRle = tgaHeader(10, 65535, 65535, 32, 0);
    hugeRle.insert(hugeRle.end(), {0xFF, 1, 2, 3, 4});
    struct Bad { std::string name; std::vector<std::uint8_t> bytes; std::string error; };
    const Bad bad[] = {
        {"short", std::vector<std::uint8_t>(17, 0), "tga: short"},
        {"colourMapped", tgaHeader(1, 1, 1, 8, 0), "tga: unsupported type"},
        {"mapPresent", mapped, "tga: unsupported type"},
        {"sixteen", sixteen, "tga: unsupported depth"},
        {"zeroWide", zeroWide, "tga: unsupported depth"},
        {"truncatedPlain", std::vector<std::uint8_t>(plain.begin(), plain.end() - 1), "tga: truncated"},
        {"truncatedRle", cutRle, "tga: truncated"},
        {"hugeRle", hugeRle, "tga: truncated"},
    };
    for (const Bad& c : bad) {
        SourceImage img;
        std::string error;
        // Calls the TGA decoder directly so that the message compared is its own. A zero width
        // shares the message for a bad depth.
        EXPECT_FALSE(texsvc::decodeTga(c.bytes, img, error)) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
}

TEST(TextureSource, ExtensionsAndImagingDecoding) {
    fs::path dir = test_support::freshFolder("texsrc");
    peers::python(R"(
import sys
from PIL import Image
d = sys.argv[1]
im = Image.new('RGBA', (3, 2), (200, 100, 50, 25))
im.save(d + '/a.png')
im.convert('RGB').save(d + '/a.tga')
Image.new('L', (16385, 1), 9).save(d + '/wide.png')
)", {dir.string()});
    SourceImage img;
    std::string error;
    // The message repeats the extension as the path spells it, capitals included. For .png the
    // failure comes from the bytes instead, hence the different text.
    EXPECT_FALSE(texsvc::decodeImageFile("x/y.EXR", {1, 2, 3}, img, error, false));
    EXPECT_EQ(error, "no built-in decoder for .EXR");
    EXPECT_FALSE(texsvc::decodeImageFile("x/y.hdr", {1, 2, 3}, img, error, true));
    EXPECT_EQ(error, "no built-in decoder for .hdr");
    EXPECT_FALSE(texsvc::decodeImageFile("x/y.png", {1, 2, 3}, img, error, false));
    EXPECT_EQ(error, "unsupported image format");

    std::vector<std::uint8_t> png = readFileBytes(dir / "a.png");
    ASSERT_TRUE(texsvc::decodeImageFile("a.png", png, img, error, false)) << error;
    EXPECT_EQ(img.width, 3u);
    EXPECT_EQ(std::vector<std::uint8_t>(img.rgba8.begin(), img.rgba8.begin() + 4), (std::vector<std::uint8_t>{200, 100, 50, 25}));
    // The image still holds the 8-bit pixels of the previous decode, so the empty rgba8 checked
    // below shows that a float decode clears them.
    ASSERT_TRUE(texsvc::decodeImageFile("a.png", png, img, error, true)) << error;
    EXPECT_TRUE(img.isFloat);
    EXPECT_TRUE(img.rgba8.empty());
    // Colour goes through the sRGB curve, 200 becoming about 0.578, whereas alpha is only divided
    // by 255.
    EXPECT_NEAR(img.rgbaFloat[0], std::pow((200 / 255.0 + 0.055) / 1.055, 2.4), 1e-6);
    EXPECT_FLOAT_EQ(img.rgbaFloat[3], 25 / 255.0f);

    // A TGA asked for as float goes through the imaging layer, which has no TGA decoder.
    std::vector<std::uint8_t> tga = readFileBytes(dir / "a.tga");
    ASSERT_TRUE(texsvc::decodeImageFile("a.tga", tga, img, error, false)) << error;
    // The TGA was saved without alpha, so the decoder fills in 255.
    EXPECT_EQ(std::vector<std::uint8_t>(img.rgba8.begin(), img.rgba8.begin() + 4), (std::vector<std::uint8_t>{200, 100, 50, 255}));
    EXPECT_FALSE(texsvc::decodeImageFile("a.tga", tga, img, error, true));

    // Only 16385 pixels in total: the width alone makes the size unacceptable.
    EXPECT_FALSE(texsvc::decodeImageFile("wide.png", readFileBytes(dir / "wide.png"), img, error, false));
    EXPECT_EQ(error, "bad image size");
}
