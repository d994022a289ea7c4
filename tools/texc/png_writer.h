#pragma once
// An 8-bit RGB PNG with stored (uncompressed) deflate blocks, written through a pending
// output: the file appears whole or not at all.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace texc {

// The file bytes: signature, IHDR, one IDAT (zlib stream of stored blocks), IEND.
std::string rgbPngBytes(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgb);
// True when the file was written and put in place.
bool writeRgbPng(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                 const std::vector<std::uint8_t>& rgb);

}  // namespace texc
