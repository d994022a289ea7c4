#pragma once
// Decoders for the block formats the encoder writes, with the palette rules the
// encoder measures against. For checks and the texture compressor's self tests.

#include <cstdint>

namespace bc_codec {

// 16 packed texels (alpha 255, or 0 for a transparent three-colour texel).
void decodeBc1Block(const std::uint8_t* block, std::uint32_t texels[16]);
// 16 values, each palette entry rounded to the nearest integer.
void decodeBc4Block(const std::uint8_t* block, std::uint8_t values[16]);

}  // namespace bc_codec
