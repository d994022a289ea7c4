#pragma once
// The compressor's alpha-style block encoder (the BC4 layout: endpoints e0, e1 in bytes 0
// and 1, sixteen 3-bit codes in bytes 2 to 7), used for BC4 and BC5 levels.
//
// Per block: the eight-value palette spans the block's smallest and largest value and
// every value takes its nearest palette step, found by comparisons against the midpoints
// between steps; a block that this range fits poorly gets one least-squares refit of the
// endpoints from those steps, kept when better. A block holding 0 or 255 beside other
// values also tries the six-value palette (exact 0 and 255, a span over the values
// between) and keeps it when its error is smaller. Integer arithmetic but for the refit's
// one division, so the bytes are the same on every processor and both code paths. No
// allocation.

#include <cstdint>

namespace texc {

// 16 values (texel i at row i / 4, column i % 4) into 8 bytes.
void encodeAlphaBlock(const std::uint8_t values[16], std::uint8_t* out);

// Block rows [firstRow, firstRow + rows) of a size x size level in mode 3 (BC4 of the
// alpha bytes) or 4 (BC5 of the red, then the green bytes), written where the whole level
// puts them; blocks past the edge repeat the last row and column. Other modes write nothing.
void encodeAlphaRows(int mode, const std::uint32_t* texels, std::uint32_t size, std::uint32_t firstRow,
                     std::uint32_t rows, std::uint8_t* out);

}  // namespace texc
