#pragma once
// Baseline-style little-endian TIFF: one directory, interleaved samples in
// deflate-compressed strips, 8/16-bit unsigned or 32-bit float samples.

#include "image/float_image.h"

#include <cstdint>
#include <filesystem>

// 1, 3 or 4 channels; `alphaPremultiplied` marks a fourth channel as associated
// alpha, else unassociated. Throws the validation sentences, "TIFF supports 8, 16
// or 32 (float) bits per channel", "TIFF larger than 4 GB", then those of
// writeFileBytes.
void writeTiff(const std::filesystem::path& path, const FloatImage& image, std::uint32_t bitsPerChannel,
               bool alphaPremultiplied);
