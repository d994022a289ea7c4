#pragma once
// Image formats chosen by the output file's extension, and the bit depth each writes.

#include <cstdint>
#include <filesystem>

enum class ImageFormat : std::uint8_t { Unknown = 0, Png = 1, Jpeg = 2, Tiff = 3, Exr = 4, Hdr = 5, Pfm = 6, Bmp = 7, Tga = 8 };

// By the extension of the file name (letter case ignored); a name whose only "." is
// its first character has no extension.
ImageFormat imageFormatFromExtension(const std::filesystem::path& path);

// The bits per channel a format writes when `requested` bits are asked for (0 = none).
std::uint32_t effectiveBitDepth(ImageFormat format, std::uint32_t requested);
