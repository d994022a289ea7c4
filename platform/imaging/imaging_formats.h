#pragma once
// Per-format decoders behind imaging::decode. Each checks the header's size against
// the pixel limit before it allocates.

#include "platform/imaging/imaging.h"

namespace imaging::detail {

DecodedImage decodePng(const std::uint8_t* data, std::size_t size, const DecodeLimits& limits);
DecodedImage decodeJpeg(const std::uint8_t* data, std::size_t size, const DecodeLimits& limits);
DecodedImage decodeBmp(const std::uint8_t* data, std::size_t size, const DecodeLimits& limits);
DecodedImage decodeTiff(const std::uint8_t* data, std::size_t size, const DecodeLimits& limits);
DecodedImage decodeWebp(const std::uint8_t* data, std::size_t size, const DecodeLimits& limits);
// The first frame of a GIF (giflib; only when the build found it).
DecodedImage decodeGif(const std::uint8_t* data, std::size_t size, const DecodeLimits& limits);

// Throws kImageTooLarge for an empty image or a side or pixel count
// (in 64 bits) over the limits.
void checkSize(std::uint64_t width, std::uint64_t height, const DecodeLimits& limits);
// The same test without throwing, for decoders that must release a library's state first.
bool sizeAllowed(std::uint64_t width, std::uint64_t height, const DecodeLimits& limits);

}  // namespace imaging::detail
