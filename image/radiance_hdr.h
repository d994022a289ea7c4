#pragma once
// Radiance RGBE (".hdr") with run-length coded scanlines, top row first.

#include "image/float_image.h"

#include <filesystem>

// 1, 3 or 4 channels (grey repeats, alpha is dropped); non-finite and negative
// components are written as 0.
void writeHdr(const std::filesystem::path& path, const FloatImage& image);

// A 3-channel image; throws "Not a Radiance HDR file", "Unsupported HDR orientation"
// or "Truncated HDR".
FloatImage readHdr(const std::filesystem::path& path);
// The same for a file already in memory.
FloatImage readHdrBytes(const std::vector<std::uint8_t>& bytes);
