#pragma once
// Rows of 8-bit colour into the host's float frame buffer through a 256-entry table.

#include <array>
#include <cstdint>

namespace k4pentrax {

using LevelTable = std::array<float, 256>;

// i/255 raised to `gamma` when it is above 0, else the sRGB decoding of i/255.
LevelTable levelTable(double gamma);
// Puts an image of 8-bit pixels (channel offsets r, g, b within 4 bytes, alpha ignored) into the
// bitmap row by row with alpha 1, then refreshes the bitmap's window.
void putImage(void* bitmap, const std::uint8_t* pixels, int width, int height, int r, int g, int b,
              const LevelTable& table);

}  // namespace k4pentrax
