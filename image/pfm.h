#pragma once
// Portable Float Map (".pfm"): "PF" colour or "Pf" grey, rows stored bottom first.

#include "image/float_image.h"

#include <filesystem>

// 1 channel gives "Pf", 3 or 4 give "PF" (alpha dropped); little-endian samples
// (scale -1.0); non-finite samples are written as 0.
void writePfm(const std::filesystem::path& path, const FloatImage& image);

// A 1- or 3-channel image. A negative scale means little-endian samples, a positive
// one big-endian. Throws "Not a PFM file" or "Truncated image file".
FloatImage readPfm(const std::filesystem::path& path);
// The same for a file already in memory.
FloatImage readPfmBytes(const std::vector<std::uint8_t>& bytes);
