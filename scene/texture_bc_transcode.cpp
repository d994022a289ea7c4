/*
 * Turns BC1 blocks into opaque BC3 blocks, copying the colour half where both formats decode it
 * alike and re-encoding it otherwise. Blocks are handled one by one, 8 bytes in and 16 out.
 */
#include "scene/texture_bc_transcode.h"

#include <cstring>

#include "image/bc_codec.h"
#include "image/bc_decode.h"

namespace texture_bc {

void transcodeBc1ToBc3(const std::uint8_t* bc1, std::size_t blocks, std::uint8_t* bc3) {
    for (std::size_t b = 0; b < blocks; ++b, bc1 += 8, bc3 += 16) {
        // Both alpha end points are 255 and all indices 0, so each texel decodes to 255.
        bc3[0] = 0xFF;
        bc3[1] = 0xFF;
        std::memset(bc3 + 2, 0, 6);
        const std::uint32_t c0 = bc1[0] | (bc1[1] << 8), c1 = bc1[2] | (bc1[3] << 8);
        std::uint32_t indices;
        std::memcpy(&indices, bc1 + 4, 4);
        bool differs = false;
        if (c0 <= c1)
            for (int i = 0; i < 16 && !differs; ++i) {
                const std::uint32_t index = (indices >> (2 * i)) & 3;
                // Black (3) is read as a blend in four-colour form; so is the midpoint (2),
                // unless both end points are one colour.
                differs = index == 3 || (index == 2 && c0 < c1);
            }
        // Three-colour blocks that use only indices 0 and 1 are copied too, since those name the
        // end points in either form.
        if (!differs) {
            std::memcpy(bc3 + 8, bc1, 8);
            continue;
        }
        std::uint32_t texels[16];
        bc_codec::decodeBc1Block(bc1, texels);
        for (std::uint32_t& t : texels) t |= 0xFF000000u;
        bc_codec::encodeBc1Block(texels, bc3 + 8, false, bc_codec::BlockParams{});
    }
}

}  // namespace texture_bc
