/*
 * Decodes a picture and packs its samples into a bitmap's 32-bit pixels, turning exceptions from
 * the decoder or the allocation into null.
 */
#include "ui/image_bitmap.h"

#include <exception>

#include "platform/imaging/imaging.h"

std::unique_ptr<wl::Bitmap> bitmapFromEncodedImage(const std::uint8_t* data, std::size_t size) {
    try {
        const imaging::DecodedImage image = imaging::decode(data, size);
        // An empty 8-bit buffer marks a 16-bit source; if both are empty there is nothing to show.
        const bool deep = image.rgba8.empty();
        if (deep && image.rgba16.empty()) return nullptr;
        // A deep source keeps the high byte of each sample.
        const auto channel = [&](std::size_t i) -> std::uint32_t { return deep ? image.rgba16[i] >> 8 : image.rgba8[i]; };
        auto bitmap = std::make_unique<wl::Bitmap>(static_cast<int>(image.width), static_cast<int>(image.height));
        std::uint32_t* pixels = bitmap->pixels();
        for (std::uint32_t y = 0; y < image.height; ++y)
            for (std::uint32_t x = 0; x < image.width; ++x) {
                const std::size_t i = (static_cast<std::size_t>(y) * image.width + x) * 4;
                // Source rows are packed tightly, but bitmap rows are stride() apart. The fourth
                // sample, i + 3, is dropped and the top byte stays 0.
                pixels[static_cast<std::size_t>(y) * bitmap->stride() + x] = (channel(i) << 16) | (channel(i + 1) << 8) | channel(i + 2);
            }
        bitmap->markDirty();
        return bitmap;
    } catch (const std::exception&) {
        return nullptr;
    }
}
