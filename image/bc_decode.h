#pragma once
// Decoders for the block formats the encoder writes, with the palette rules the
// encoder measures against. For checks and the texture compressor's self tests.

#include <cstdint>

namespace bc_codec {

// 16 packed texels (alpha 255, or 0 for a transparent three-colour texel). The palette
// has four colours when colour 0 > colour 1, or always with `forceFourColour` (the colour
// half of a BC3 block); otherwise three colours and index 3 is transparent black.
void decodeBc1Block(const std::uint8_t* block, std::uint32_t texels[16], bool forceFourColour = false);
// 16 packed texels of a BC3 block: the alpha block's values with the four-colour decode
// of the colour block.
void decodeBc3Block(const std::uint8_t* block, std::uint32_t texels[16]);
// 16 values, each palette entry rounded to the nearest integer.
void decodeBc4Block(const std::uint8_t* block, std::uint8_t values[16]);

}  // namespace bc_codec
