/*
 * Turns texel levels into 4 x 4 blocks and back on the CPU, and computes where each level lies in
 * a chain. The block coding itself is left to bc_codec; the loops here gather or scatter the
 * texels, deal with edges and place block (bx, by) at index by x b + bx. chainBytes serves both as
 * the size of a chain and, given a level number as its mip count, as that level's offset. Its
 * rounding must therefore agree with the block counts in the loops.
 */
#include "tools/texc/chain_codec.h"

#include "image/bc_codec.h"
#include "image/bc_decode.h"

#include <algorithm>
#include <cstring>

namespace texc {

std::uint32_t chainBlockBytes(std::uint32_t format) { return format == kBc1 || format == kBc4 ? 8 : 16; }

std::uint64_t chainBytes(std::uint32_t format, std::uint32_t size, std::uint32_t mips) {
    const std::uint64_t block = chainBlockBytes(format);
    std::uint64_t total = 0;
    for (std::uint32_t m = 0; m < mips; ++m) {
        // Shifting a 32-bit value by 32 or more is undefined, hence the guard. A BC1 chain of size
        // 8 with 4 mips takes 32 + 8 + 8 + 8 = 56 bytes, as levels below 4 texels still need a
        // whole block.
        std::uint64_t d = m < 32 ? size >> m : 0;
        if (d == 0) d = 1;
        const std::uint64_t b = (d + 3) / 4;
        total += b * b * block;
    }
    return total;
}

std::uint32_t mipCountOf(std::uint32_t size) {
    std::uint32_t n = 1;
    // 1024 gives 11 and 6 gives 3 (6, 3, 1); sizes 0 and 1 both give 1.
    while (size > 1) {
        size >>= 1;
        ++n;
    }
    return n;
}

void encodeLevelCpu(int mode, const std::uint32_t* texels, std::uint32_t size, std::uint8_t* out) {
    encodeLevelRowsCpu(mode, texels, size, 0, (size + 3) / 4, out);
}

void encodeLevelRowsCpu(int mode, const std::uint32_t* texels, std::uint32_t size, std::uint32_t firstRow,
                        std::uint32_t rows, std::uint8_t* out) {
    if (size == 0) return;
    const bc_codec::BlockParams params{1.0f, 1.0f, 1.0f, 2};
    const std::uint32_t b = (size + 3) / 4;
    const std::size_t bytes = modeBlockBytes(mode);
    std::uint32_t block[16];
    std::uint8_t first[16], green[16];
    // Stops at the end of the band or of the level, whichever comes first, so the last band may
    // ask for too many rows.
    for (std::uint32_t by = firstRow; by < b && by < firstRow + rows; ++by)
        for (std::uint32_t bx = 0; bx < b; ++bx) {
            for (std::uint32_t r = 0; r < 4; ++r) {
                // Clamping repeats the edge: a level of side 2 fills the block's four rows from
                // rows 0, 1, 1, 1, and its columns likewise.
                const std::uint32_t y = std::min(4 * by + r, size - 1);
                for (std::uint32_t c = 0; c < 4; ++c)
                    block[4 * r + c] = texels[static_cast<std::size_t>(y) * size + std::min(4 * bx + c, size - 1)];
            }
            // Here out is the start of the whole level, not of the band, so bands with separate
            // rows write separate bytes.
            std::uint8_t* dst = out + (static_cast<std::size_t>(by) * b + bx) * bytes;
            switch (mode) {
            case kModeBc1: bc_codec::encodeBc1Block(block, dst, false, params); break;
            case kModeBc1Alpha: bc_codec::encodeBc1Block(block, dst, true, params); break;
            case kModeBc3: bc_codec::encodeBc3Block(block, dst, params); break;
            case kModeBc4:
                for (int i = 0; i < 16; ++i) first[i] = static_cast<std::uint8_t>(block[i] >> 24);
                bc_codec::encodeBc4Block(first, dst);
                break;
            case kModeBc5:
                for (int i = 0; i < 16; ++i) {
                    first[i] = static_cast<std::uint8_t>(block[i]);
                    green[i] = static_cast<std::uint8_t>(block[i] >> 8);
                }
                bc_codec::encodeBc5Block(first, green, dst);
                break;
            default: break;
            }
        }
}

void decodeBC1Block(const std::uint8_t* block, bool forceFourColour, std::uint32_t texels[16]) {
    bc_codec::decodeBc1Block(block, texels, forceFourColour);
}

void decodeAlphaBlock(const std::uint8_t* block, std::uint8_t values[16]) { bc_codec::decodeBc4Block(block, values); }

void decodeBC3Block(const std::uint8_t* block, std::uint32_t texels[16]) { bc_codec::decodeBc3Block(block, texels); }

void decodeLevelBlocks(std::uint32_t format, const std::uint8_t* blocks, std::uint32_t size, std::uint32_t* texels) {
    if (size == 0) return;
    // 72 and 78 are the sRGB variants of 71 and 77, with the same block layout; the stored values
    // are returned without colour conversion.
    const bool bc1 = format == 71 || format == 72, bc3 = format == 77 || format == 78;
    if (!bc1 && !bc3 && format != kBc4 && format != kBc5) return;
    const std::uint32_t b = (size + 3) / 4;
    const std::size_t bytes = bc1 || format == kBc4 ? 8 : 16;
    std::uint32_t decoded[16];
    std::uint8_t red[16], green[16];
    for (std::uint32_t by = 0; by < b; ++by)
        for (std::uint32_t bx = 0; bx < b; ++bx) {
            const std::uint8_t* src = blocks + (static_cast<std::size_t>(by) * b + bx) * bytes;
            if (bc1) decodeBC1Block(src, false, decoded);
            else if (bc3) decodeBC3Block(src, decoded);
            else if (format == kBc4) {
                decodeAlphaBlock(src, red);
                for (int i = 0; i < 16; ++i) decoded[i] = red[i] | 0xFF000000u;
            } else {
                decodeAlphaBlock(src, red);
                // A BC5 block is two 8-byte blocks, red first and green at byte 8.
                decodeAlphaBlock(src + 8, green);
                for (int i = 0; i < 16; ++i) decoded[i] = red[i] | (static_cast<std::uint32_t>(green[i]) << 8) | 0xFF000000u;
            }
            for (std::uint32_t r = 0; r < 4; ++r) {
                const std::uint32_t y = 4 * by + r;
                // Drops the texels that only padded the block: a level of side 2 keeps the top
                // left 2 x 2.
                if (y >= size) break;
                for (std::uint32_t c = 0; c < 4; ++c) {
                    const std::uint32_t x = 4 * bx + c;
                    if (x < size) texels[static_cast<std::size_t>(y) * size + x] = decoded[4 * r + c];
                }
            }
        }
}

std::vector<std::uint32_t> decodeLevel(std::uint32_t format, const std::vector<std::uint8_t>& chain, std::uint32_t size0,
                                       std::uint32_t level) {
    // The levels before this one give its offset: in a BC1 chain of size 8, level 2 starts at 32 +
    // 8 = 40 and needs 8 bytes.
    const std::uint64_t offset = chainBytes(format, size0, level);
    const std::uint32_t s = std::max<std::uint32_t>(level < 32 ? size0 >> level : 0, 1);
    const std::uint64_t b = (s + 3) / 4;
    // Tested before allocating and decoding, since decodeLevelBlocks has no length to check
    // against.
    if (offset + b * b * chainBlockBytes(format) > chain.size()) return {};
    std::vector<std::uint32_t> texels(static_cast<std::size_t>(s) * s, 0);
    decodeLevelBlocks(format, chain.data() + offset, s, texels.data());
    return texels;
}

}  // namespace texc
