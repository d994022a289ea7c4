#pragma once
// Chains: one layer's mip levels encoded in one block format and stored back to back,
// level 0 first, each level's 4 x 4 blocks row-major. The CPU level encoder, the block
// and level decoders and the chain size rule.
//
// Texels are RGBA8 in a 32-bit word: red in bits 0-7, green 8-15, blue 16-23, alpha 24-31.

#include "image/mip_chain.h"
#include "tools/texc/block_modes.h"

#include <cstdint>
#include <vector>

namespace texc {

using MipLevel = RgbaMipLevel;

// DXGI codes of the chain formats.
inline constexpr std::uint32_t kBc1 = 71, kBc3 = 77, kBc4 = 80, kBc5 = 83;

struct EncodedChain {
    std::vector<std::uint8_t> blocks;
    std::uint32_t format = 0;
    std::uint32_t flags = 0;
};

// Bytes of one block of a chain format: 8 for BC1 and BC4, 16 for the others.
std::uint32_t chainBlockBytes(std::uint32_t format);
// The chain size: sum over mips of ceil(d/4)^2 x block bytes, d = size >> m (1 once 0).
std::uint64_t chainBytes(std::uint32_t format, std::uint32_t size, std::uint32_t mips);
// log2(size) + 1.
std::uint32_t mipCountOf(std::uint32_t size);

// Encodes one level on the CPU with the shared block encoders (weights 1, 1, 1, two
// refinement passes; BC4 of the alpha bytes, BC5 of the red and green bytes); blocks past
// the edge repeat the last row and column.
void encodeLevelCpu(int mode, const std::uint32_t* texels, std::uint32_t size, std::uint8_t* out);
// The block rows [firstRow, firstRow + rows) of the same level, written where the whole
// level would put them (so that bands can be encoded in parallel).
void encodeLevelRowsCpu(int mode, const std::uint32_t* texels, std::uint32_t size, std::uint32_t firstRow,
                        std::uint32_t rows, std::uint8_t* out);

void decodeBC1Block(const std::uint8_t* block, bool forceFourColour, std::uint32_t texels[16]);
void decodeAlphaBlock(const std::uint8_t* block, std::uint8_t values[16]);
void decodeBC3Block(const std::uint8_t* block, std::uint32_t texels[16]);

// Decodes `size` x `size` texels of one level from its blocks (texels past the level dropped).
// BC4 gives (value, 0, 0, 255), BC5 (red, green, 0, 255). Unknown formats decode nothing.
void decodeLevelBlocks(std::uint32_t format, const std::uint8_t* blocks, std::uint32_t size, std::uint32_t* texels);
// Level `level` of a chain whose level 0 has side `size0`. The chain must hold that level
// (callers check chain sizes first); an empty result when it does not.
std::vector<std::uint32_t> decodeLevel(std::uint32_t format, const std::vector<std::uint8_t>& chain,
                                       std::uint32_t size0, std::uint32_t level);
inline std::vector<std::uint32_t> decodeLevel(const EncodedChain& chain, std::uint32_t size0, std::uint32_t level) {
    return decodeLevel(chain.format, chain.blocks, size0, level);
}

}  // namespace texc
