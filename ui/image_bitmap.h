#pragma once
// A picture file's bytes (PNG, JPEG, BMP, TIFF, ...) as a window-layer bitmap for painting; a
// 16-bit source is shown by the high byte of each sample.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/wl/dc.h"

// The decoded picture, or null when the bytes do not decode.
std::unique_ptr<wl::Bitmap> bitmapFromEncodedImage(const std::uint8_t* data, std::size_t size);
