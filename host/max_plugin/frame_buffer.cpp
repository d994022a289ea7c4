/*
 * Turns 8-bit pixels into float rows for the host's bitmap, with the decoding curve worked out
 * once per level instead of once per pixel.
 */
#include "frame_buffer.h"

#include "host/max_host/host_calls.h"

#include <cmath>
#include <vector>

namespace k4pentrax {

LevelTable levelTable(double gamma) {
    LevelTable table{};
    for (int i = 0; i < 256; ++i) {
        const double v = i / 255.0;
        // Level 128 gives about 0.220 with gamma 2.2 and 0.216 with the sRGB curve. Level 10
        // (0.039) falls on the sRGB curve's linear part, level 11 (0.043) on its power part.
        table[i] = static_cast<float>(gamma > 0.0    ? std::pow(v, gamma)
                                      : v <= 0.04045 ? v / 12.92
                                                     : std::pow((v + 0.055) / 1.055, 2.4));
    }
    return table;
}

void putImage(void* bitmap, const std::uint8_t* pixels, int width, int height, int r, int g, int b,
              const LevelTable& table) {
    if (!host_bitmap_put_row) return;
    std::vector<float> row(static_cast<size_t>(width) * 4);
    for (int y = 0; y < height; ++y) {
        // Rows must be packed, width * 4 bytes each, as no stride is taken. The cast keeps the
        // offset from overflowing int.
        const std::uint8_t* src = pixels + static_cast<size_t>(y) * width * 4;
        for (int x = 0; x < width; ++x) {
            row[x * 4 + 0] = table[src[x * 4 + r]];
            row[x * 4 + 1] = table[src[x * 4 + g]];
            row[x * 4 + 2] = table[src[x * 4 + b]];
            row[x * 4 + 3] = 1.0f;
        }
        host_bitmap_put_row(bitmap, y, 0, width, row.data());
    }
    if (host_bitmap_refresh) host_bitmap_refresh(bitmap);
}

}  // namespace k4pentrax
