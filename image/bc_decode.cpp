/*
 * Unpacks 8-byte and 16-byte texture blocks into 16 values or packed texels with red in the lowest
 * byte. The BC3 decoder runs the other two on its halves and merges their results.
 */
#include "image/bc_decode.h"

#include "image/bc_codec_internal.h"

#include <cmath>
#include <cstring>

namespace bc_codec {

void decodeBc1Block(const std::uint8_t* block, std::uint32_t texels[16], bool forceFourColour) {
    const std::uint16_t c0 = static_cast<std::uint16_t>(block[0] | (block[1] << 8));
    const std::uint16_t c1 = static_cast<std::uint16_t>(block[2] | (block[3] << 8));
    std::uint32_t indices;
    std::memcpy(&indices, block + 4, 4);
    // Equal endpoints count as three-colour mode too.
    const bool threeColour = !forceFourColour && c0 <= c1;
    std::int32_t palette[4][3];
    colourPalette(c0, c1, threeColour, palette);
    for (int i = 0; i < 16; ++i) {
        const unsigned index = (indices >> (2 * i)) & 3;
        const std::uint32_t alpha = threeColour && index == 3 ? 0u : 255u;
        texels[i] = static_cast<std::uint32_t>(palette[index][0]) | (static_cast<std::uint32_t>(palette[index][1]) << 8) |
                    (static_cast<std::uint32_t>(palette[index][2]) << 16) | (alpha << 24);
    }
}

void decodeBc4Block(const std::uint8_t* block, std::uint8_t values[16]) {
    const float e0 = block[0], e1 = block[1];
    float palette[8] = {e0, e1};
    if (block[0] > block[1]) {
        // With endpoints 200 and 60, entry 2 is (6 * 200 + 1 * 60) / 7 = 180.
        for (int c = 2; c < 8; ++c) palette[c] = (static_cast<float>(8 - c) * e0 + static_cast<float>(c - 1) * e1) / 7.0f;
    } else {
        for (int c = 2; c < 6; ++c) palette[c] = (static_cast<float>(6 - c) * e0 + static_cast<float>(c - 1) * e1) / 5.0f;
        palette[6] = 0.0f;
        palette[7] = 255.0f;
    }
    std::uint64_t indices = 0;
    // The 48 index bits are joined first because 3-bit indices cross bytes: texel 5 uses bits 15
    // to 17.
    for (int k = 0; k < 6; ++k) indices |= static_cast<std::uint64_t>(block[2 + k]) << (8 * k);
    for (int i = 0; i < 16; ++i) values[i] = static_cast<std::uint8_t>(std::lround(palette[(indices >> (3 * i)) & 7]));
}

void decodeBc3Block(const std::uint8_t* block, std::uint32_t texels[16]) {
    std::uint8_t alpha[16];
    decodeBc4Block(block, alpha);
    decodeBc1Block(block + 8, texels, true);
    // The forced four-colour decode left alpha at 255, so the top byte is cleared before the
    // decoded alpha goes in.
    for (int i = 0; i < 16; ++i) texels[i] = (texels[i] & 0x00FFFFFFu) | (static_cast<std::uint32_t>(alpha[i]) << 24);
}

}  // namespace bc_codec
