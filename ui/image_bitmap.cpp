#include "ui/image_bitmap.h"

#include <exception>

#include "platform/imaging/imaging.h"

std::unique_ptr<wl::Bitmap> bitmapFromEncodedImage(const std::uint8_t* data, std::size_t size) {
    try {
        const imaging::DecodedImage image = imaging::decode(data, size);
        if (image.rgba8.empty()) return nullptr;
        auto bitmap = std::make_unique<wl::Bitmap>(static_cast<int>(image.width), static_cast<int>(image.height));
        std::uint32_t* pixels = bitmap->pixels();
        for (std::uint32_t y = 0; y < image.height; ++y)
            for (std::uint32_t x = 0; x < image.width; ++x) {
                const std::uint8_t* p = &image.rgba8[(static_cast<std::size_t>(y) * image.width + x) * 4];
                pixels[static_cast<std::size_t>(y) * bitmap->stride() + x] =
                    (static_cast<std::uint32_t>(p[0]) << 16) | (static_cast<std::uint32_t>(p[1]) << 8) | p[2];
            }
        bitmap->markDirty();
        return bitmap;
    } catch (const std::exception&) {
        return nullptr;
    }
}
