#pragma once
// CPU encoder for the 4×4 block-compressed texture formats BC1, BC3, BC4 and BC5.
// Deterministic: the plain and the 256-bit vector evaluations give the same bytes.
// Texels are packed 32-bit values: red in bits 0..7, green 8..15, blue 16..23,
// alpha 24..31; texel i of a block lies in row i / 4, column i % 4.

#include <cstdint>

namespace bc_codec {

struct BlockParams {
    float weightR = 1.0f;        // weights of the squared channel differences
    float weightG = 1.0f;
    float weightB = 1.0f;
    std::int32_t refineIterations = 2;  // rounds of least-squares refinement
};

// Encodes one level of width × height texels (row-major) into ceil(w/4) × ceil(h/4)
// blocks in row-major block order; blocks over the right or bottom edge repeat the
// last column or row. Format codes: 1 BC1, 2 BC3, 3 BC5 of red and green, 4 BC4 of
// red; any other code writes nothing.
void encodeBlocks(std::uint8_t format, const std::uint32_t* texels, std::uint32_t width, std::uint32_t height,
                  std::uint8_t* destination);

// 8 bytes. With punch-through, texels whose alpha is below 128 become transparent.
void encodeBc1Block(const std::uint32_t texels[16], std::uint8_t* destination, bool punchThrough,
                    const BlockParams& params);
// 16 bytes: BC4 of the alpha bytes, then a four-colour BC1 block.
void encodeBc3Block(const std::uint32_t texels[16], std::uint8_t* destination, const BlockParams& params);
// 8 bytes.
void encodeBc4Block(const std::uint8_t values[16], std::uint8_t* destination);
// 16 bytes: the red block, then the green block.
void encodeBc5Block(const std::uint8_t red[16], const std::uint8_t green[16], std::uint8_t* destination);

}  // namespace bc_codec
