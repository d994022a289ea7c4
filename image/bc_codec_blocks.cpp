// Whole mip levels: gathers each 4×4 block (repeating the last column and row at the
// edges) and encodes it in the level's format.
#include "image/bc_codec_internal.h"

#include <algorithm>

namespace bc_codec {

// Splits a level of packed 32-bit texels into 4×4 blocks and hands each to the block encoder
// chosen by the format number, storing the results in row order without gaps. The caller supplies
// width × height texels and room for blocksX × blocksY × blockBytes bytes. A format outside 1 to 4
// or an empty level returns before anything is written.
void encodeBlocks(std::uint8_t format, const std::uint32_t* texels, std::uint32_t width, std::uint32_t height,
                  std::uint8_t* destination) {
    if (format < 1 || format > 4 || width == 0 || height == 0) return;
    const BlockParams params;
    // Rounds up so that a partial block counts: a width of 5 gives (5 + 3) / 4 = 2 blocks, and in
    // the second one all four columns read x = 4.
    const std::uint32_t blocksX = (width + 3) / 4, blocksY = (height + 3) / 4;
    const std::size_t blockBytes = format == 1 || format == 4 ? 8 : 16;
    std::uint32_t block[16];
    std::uint8_t red[16], green[16];
    for (std::uint32_t by = 0; by < blocksY; ++by) {
        for (std::uint32_t bx = 0; bx < blocksX; ++bx) {
            for (int r = 0; r < 4; ++r) {
                const std::uint32_t y = std::min(4 * by + r, height - 1);
                for (int c = 0; c < 4; ++c) {
                    const std::uint32_t x = std::min(4 * bx + c, width - 1);
                    block[4 * r + c] = texels[static_cast<std::size_t>(y) * width + x];
                }
            }
            std::uint8_t* out = destination + (static_cast<std::size_t>(by) * blocksX + bx) * blockBytes;
            switch (format) {
            case 1: encodeBc1Block(block, out, false, params); break;
            case 2: encodeBc3Block(block, out, params); break;
            case 3:
                for (int i = 0; i < 16; ++i) {
                    red[i] = static_cast<std::uint8_t>(block[i]);
                    green[i] = static_cast<std::uint8_t>(block[i] >> 8);
                }
                encodeBc5Block(red, green, out);
                break;
            default:
                for (int i = 0; i < 16; ++i) red[i] = static_cast<std::uint8_t>(block[i]);
                encodeBc4Block(red, out);
                break;
            }
        }
    }
}

}  // namespace bc_codec
