#pragma once
// PNG, JPEG and BMP writers and the general image reader, through the imaging layer.
// The writers create or truncate the path they are given; callers that need an
// all-or-nothing file hand them a PendingOutput's temporary path.

#include "image/float_image.h"

#include <cstdint>
#include <filesystem>
#include <vector>

// 3 bytes per pixel B, G, R (conv8), rows back to back; grey fills all three, a
// fourth channel is dropped.
std::vector<std::uint8_t> toBgr8(const FloatImage& image);

// 24-bit BMP.
void writeBmp(const std::filesystem::path& path, const FloatImage& image);
// 24-bit JPEG; quality 1..100 ("JPEG quality must be 1..100").
void writeJpeg(const std::filesystem::path& path, const FloatImage& image, std::uint32_t quality);
// PNG with 8 or 16 bits per channel ("PNG supports 8 or 16 bits per channel"),
// keeping grey, RGB or RGBA.
void writePng(const std::filesystem::path& path, const FloatImage& image, std::uint32_t bitsPerChannel);

// Decodes the first frame of any readable image file into R, G, B, A floats (samples
// / 255 or / 65535) and reports the source's bits per channel (8 or 16) and channel
// count (1, 3 or 4) through the optional outputs. A failed step throws
// "<step> failed (HRESULT 0x…)".
FloatImage readImageWic(const std::filesystem::path& path, std::uint32_t* sourceBits = nullptr,
                        std::uint32_t* sourceChannels = nullptr);
