/*
 * Encodes small PNG images in memory with libpng and checks which ones isCameraThumbnailPng
 * accepts: first whole files of different dimensions, then copies of one good file with a single
 * byte changed or the length altered.
 */
#include "app/records/camera_thumbnail.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <vector>

namespace {

// A real PNG written by libpng.
std::vector<std::uint8_t> encodePng(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng takes a plain function pointer, so the lambda captures nothing and gets the vector
    // back through the io pointer. The vector must therefore outlive the last write.
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t length) {
            auto* buffer = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
            buffer->insert(buffer->end(), data, data + length);
        },
        nullptr);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // 8-bit RGB takes 3 bytes per pixel, so a 150-pixel row is 450 bytes.
    std::vector<std::uint8_t> row(width * 3, 0x80);
    for (std::uint32_t y = 0; y < height; ++y) png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

TEST(CameraThumbnail, AcceptsOnlyA150By84PngOfTheRightSize) {
    const std::vector<std::uint8_t> good = encodePng(150, 84);
    EXPECT_TRUE(isCameraThumbnailPng(good));
    EXPECT_FALSE(isCameraThumbnailPng(encodePng(151, 84)));
    EXPECT_FALSE(isCameraThumbnailPng(encodePng(150, 85)));
    EXPECT_FALSE(isCameraThumbnailPng({}));

    struct Case { const char* what; std::size_t at; std::uint8_t value; };
    // A PNG starts with 8 signature bytes, then a 4-byte big-endian length and the chunk type.
    // Byte 11 therefore turns the IHDR length 13 into 14, and byte 12 turns "IHDR" into "iHDR".
    for (const Case& c : {Case{"signature", 1, 'Q'}, Case{"chunk length", 11, 14}, Case{"chunk type", 12, 'i'}}) {
        std::vector<std::uint8_t> bad = good;
        bad[c.at] = c.value;
        EXPECT_FALSE(isCameraThumbnailPng(bad)) << c.what;
    }

    // Only the first 24 bytes and the size are read.
    std::vector<std::uint8_t> head(good.begin(), good.begin() + 24);
    // resize pads with zeros, so what follows the header is no valid PNG data; only the length
    // decides the results below.
    head.resize(44);
    EXPECT_FALSE(isCameraThumbnailPng(head));
    head.resize(45);
    EXPECT_TRUE(isCameraThumbnailPng(head));
    head.resize(65536);
    EXPECT_TRUE(isCameraThumbnailPng(head));
    head.resize(65537);
    EXPECT_FALSE(isCameraThumbnailPng(head));
}

}  // namespace
