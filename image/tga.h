#pragma once
// Uncompressed true-colour Truevision TGA (".tga").

#include "image/float_image.h"

#include <filesystem>

// 24-bit B, G, R or, with 4 channels, 32-bit with alpha; top-left origin.
void writeTga(const std::filesystem::path& path, const FloatImage& image);

// Type 2 at 24 or 32 bits: a 3- or 4-channel image (samples / 255). A colour map
// that precedes the pixels is skipped; bottom-up and right-to-left orders are
// honoured. Throws "Unsupported TGA" or "Truncated TGA".
FloatImage readTga(const std::filesystem::path& path);
// The same for a file already in memory.
FloatImage readTgaBytes(const std::vector<std::uint8_t>& bytes);
