/*
 * Loads a picture, shrinks it and stores it as a PNG, turning any standard exception on the way
 * into a false result.
 */
#include "package/export/thumbnail_downscale.h"

#include "platform/imaging/imaging.h"
#include "platform/os/file_replace.h"

#include <algorithm>
#include <string_view>

std::vector<std::uint8_t> areaAverageRgba(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                          std::uint32_t height, std::uint32_t targetWidth, std::uint32_t targetHeight) {
    // Only the pointer is passed on, so the caller must supply width * height * 4 bytes;
    // downscaleToPng checks this first.
    return imaging::scaleArea(rgba.data(), width, height, targetWidth, targetHeight);
}

bool downscaleToPng(const std::filesystem::path& source, const std::filesystem::path& target, std::uint32_t width,
                    std::uint32_t height) {
    if (width == 0 || height == 0) return false;
    try {
        const std::string bytes = os_files::readFileBytes(source);
        const imaging::DecodedImage image =
            imaging::decode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        // A 300 by 168 picture must hold 201600 bytes.
        if (image.rgba8.size() != std::size_t(image.width) * image.height * 4) return false;
        std::vector<std::uint8_t> pixels = areaAverageRgba(image.rgba8, image.width, image.height, width, height);
        // The encoder is told Bgra8, so red and blue trade places: 10, 20, 30, 255 becomes 30, 20,
        // 10, 255.
        for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);
        imaging::EncodeInput input;
        input.width = width;
        input.height = height;
        input.layout = imaging::PixelLayout::Bgra8;
        input.stride = std::size_t(width) * 4;
        input.pixels = pixels.data();
        const std::vector<std::uint8_t> png = imaging::encodePng(input);
        // Reached only with a finished PNG, so an earlier failure leaves an existing target
        // untouched.
        os_files::replaceFileContents(target, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}
