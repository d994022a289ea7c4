#pragma once
// Pieces of the block encoder shared between its files, and the evaluations that have a
// 256-bit vector form.

#include "app/process/bc_vector_path.h"
#include "image/bc_codec.h"

#include <cstdint>

namespace bc_codec {

struct ColourTexels {
    float r[16], g[16], b[16];
    std::int32_t ri[16], gi[16], bi[16];
    bool valid[16];
    int validCount = 0;
};

struct ColourResult {
    std::uint16_t c0 = 0;
    std::uint16_t c1 = 0;
    std::uint32_t indices = 0;
    float error = 0.0f;
};

struct Bc4Result {
    std::uint8_t e0 = 0;
    std::uint8_t e1 = 0;
    std::uint64_t indices = 0;
    float error = 0.0f;
};

// 5-bit and 6-bit values widened to 8 bits by bit replication.
inline std::int32_t expand5(std::int32_t q) { return (q << 3) | (q >> 2); }
inline std::int32_t expand6(std::int32_t q) { return (q << 2) | (q >> 4); }

// Entries 0..3 (R, G, B); three-colour mode has black as entry 3.
void colourPalette(std::uint16_t c0, std::uint16_t c1, bool threeColour, std::int32_t palette[4][3]);

// Unweighted index search over the valid texels: nearest of the first `candidates`
// palette entries by integer squared distance, lowest index on ties; invalid texels
// get index 3. Returns the summed distance.
std::int32_t colourIndicesScalar(const ColourTexels& texels, const std::int32_t palette[4][3], int candidates,
                                 std::uint32_t& indices);
std::int32_t colourIndicesAvx2(const ColourTexels& texels, const std::int32_t palette[4][3], int candidates,
                               std::uint32_t& indices);

// A BC4 block through the 256-bit evaluations (the same bytes as the plain form).
void encodeBc4BlockAvx2(const std::uint8_t values[16], std::uint8_t* out);

// The process-wide choice of code path, read once per call into the encoder.
inline bool useVectorPath() { return bcVectorPath(); }

}  // namespace bc_codec
