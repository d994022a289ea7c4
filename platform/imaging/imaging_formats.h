#pragma once
// Per-format decoders behind imaging::decode. Each checks the header's size against
// the pixel limit before it allocates.

#include "platform/imaging/imaging.h"

namespace imaging::detail {

DecodedImage decodePng(const std::uint8_t* data, std::size_t size, std::uint64_t maxPixels);
DecodedImage decodeJpeg(const std::uint8_t* data, std::size_t size, std::uint64_t maxPixels);
DecodedImage decodeBmp(const std::uint8_t* data, std::size_t size, std::uint64_t maxPixels);
DecodedImage decodeTiff(const std::uint8_t* data, std::size_t size, std::uint64_t maxPixels);
DecodedImage decodeWebp(const std::uint8_t* data, std::size_t size, std::uint64_t maxPixels);

// Throws kImageTooLarge when width × height (in 64 bits) is 0 or over the limit.
void checkSize(std::uint64_t width, std::uint64_t height, std::uint64_t maxPixels);

}  // namespace imaging::detail
