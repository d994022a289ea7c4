/*
 * Decodes an in-memory WebP image to 8-bit RGBA, reading the header for the size and alpha flag
 * before the pixels.
 */
#include "platform/imaging/imaging.h"
#include "platform/imaging/imaging_formats.h"

#include <webp/decode.h>

namespace imaging::detail {

DecodedImage decodeWebp(const std::uint8_t* data, std::size_t size, const DecodeLimits& limits) {
    WebPBitstreamFeatures features{};
    if (WebPGetFeatures(data, size, &features) != VP8_STATUS_OK) throw Error(kBadHeader, "damaged WebP header");
    checkSize(static_cast<std::uint64_t>(features.width), static_cast<std::uint64_t>(features.height), limits);
    DecodedImage image;
    image.width = static_cast<std::uint32_t>(features.width);
    image.height = static_cast<std::uint32_t>(features.height);
    image.sourceChannels = features.has_alpha ? 4 : 3;
    std::size_t rowBytes = static_cast<std::size_t>(image.width) * 4;
    image.rgba8.resize(rowBytes * image.height);
    // libwebp writes directly into the result; the buffer size and stride tell it where to stop. A
    // width of 100 gives a stride of 400 bytes.
    if (!WebPDecodeRGBAInto(data, size, image.rgba8.data(), image.rgba8.size(), static_cast<int>(rowBytes)))
        throw Error(kBadImage, "damaged WebP data");
    return image;
}

}  // namespace imaging::detail
