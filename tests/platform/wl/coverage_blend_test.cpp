/*
 * Checks blendCoverage against Cairo on identical input: each round fills an image and an A8 mask
 * with random values, blends a copy of the pixels with blendCoverage and lets Cairo mask the
 * original. The copy is taken before Cairo paints, because Cairo works in place and its result
 * then serves as the reference. The seed is fixed, so a failure can be repeated.
 */
#include "platform/wl/coverage_blend.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// Paints a colour through random coverage (clear runs, full runs and partial values, rows of
// every length up to a few wide steps) onto random pixels, once through Cairo's mask and
// once through blendCoverage: every byte agrees, the fourth included, for plain and
// premultiplied pixels.
TEST(CoverageBlend, MatchesCairosMaskEverywhere) {
    std::mt19937 rng(7);
    for (const cairo_format_t format : {CAIRO_FORMAT_RGB24, CAIRO_FORMAT_ARGB32}) {
        // Widths 1 to 18 one by one, then 25, 32 and 39.
        for (int width = 1; width <= 41; width += (width < 18 ? 1 : 7)) {
            SCOPED_TRACE("format " + std::to_string(format) + " width " + std::to_string(width));
            const int height = 5;
            cairo_surface_t* image = cairo_image_surface_create(format, width, height);
            cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
            cairo_surface_flush(image);
            cairo_surface_flush(mask);
            // Cairo counts strides in bytes: the image's is divided by 4 to step in 32-bit pixels,
            // the mask's stays as it is at one byte a pixel.
            const int stride = cairo_image_surface_get_stride(image) / 4, maskStride = cairo_image_surface_get_stride(mask);
            auto* pixels = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(image));
            std::uint8_t* cover = cairo_image_surface_get_data(mask);
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    std::uint32_t p = rng();
                    if (format == CAIRO_FORMAT_ARGB32) {
                        // ARGB32 pixels are premultiplied, so no channel may exceed alpha: alpha
                        // 128 turns a red of 200 into 200 * 128 / 255 = 100. RGB24 pixels keep
                        // their random top byte.
                        const std::uint32_t a = p >> 24;
                        p = a << 24 | (((p >> 16) & 0xFF) * a / 255) << 16 | (((p >> 8) & 0xFF) * a / 255) << 8 | (p & 0xFF) * a / 255;
                    }
                    pixels[y * stride + x] = p;
                    const int kind = static_cast<int>(rng() % 4);
                    cover[y * maskStride + x] = kind == 0 ? 0 : kind == 1 ? 255 : static_cast<std::uint8_t>(rng());
                }
                // Random values seldom give a wide row of one kind, so row 1 is made wholly clear
                // and row 2 wholly covered.
                if (y == 1) std::memset(cover + y * maskStride, 0, static_cast<std::size_t>(width));
                if (y == 2) std::memset(cover + y * maskStride, 255, static_cast<std::size_t>(width));
            }
            // Cairo has to be told that the pixels were written behind its back before it draws
            // with them.
            cairo_surface_mark_dirty(image);
            cairo_surface_mark_dirty(mask);
            std::vector<std::uint32_t> ours(static_cast<std::size_t>(stride) * height);
            std::memcpy(ours.data(), pixels, ours.size() * 4);
            const wl::Colour colour = wl::rgb(static_cast<int>(rng() % 256), static_cast<int>(rng() % 256), static_cast<int>(rng() % 256));
            wl::blendCoverage(ours.data(), stride, cover, maskStride, width, height, colour);

            cairo_t* cr = cairo_create(image);
            cairo_set_source_rgb(cr, wl::redOf(colour) / 255.0, wl::greenOf(colour) / 255.0, wl::blueOf(colour) / 255.0);
            cairo_mask_surface(cr, mask, 0, 0);
            cairo_destroy(cr);
            cairo_surface_flush(image);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    ASSERT_EQ(ours[static_cast<std::size_t>(y * stride + x)], pixels[y * stride + x]) << "at " << x << "," << y;
            cairo_surface_destroy(image);
            cairo_surface_destroy(mask);
        }
    }
}

}  // namespace
