#pragma once
// Texture encoding: a decoded source and an encode request become a complete mip
// chain in the requested GPU format (channel selection, transfer curves, size limit,
// block padding, box-filtered levels, block compression, mean colour).

#include "image/texture_formats.h"
#include "image/texture_source.h"

#include <cstdint>
#include <string>
#include <vector>

namespace texsvc {

// The encoder's working image; only the plane of its format is used: r16 for
// "r16", rgba16f (four halves per texel) for "rgba16f", rgba8 (red in bits 0..7)
// for all others. Rows top first.
struct WorkImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint32_t> rgba8;
    std::vector<std::uint16_t> r16;
    std::vector<std::uint16_t> rgba16f;
};

struct SrgbTables {
    double decode[256];      // sRGB byte → linear, in double precision
    float decodeFloat[256];
    float threshold[255];    // the curve at (i + 0.5) / 255: decision points back to bytes
    // For x in [b / 4096, (b + 1) / 4096): the number of thresholds at most b / 4096, where
    // the search for x's byte starts (at most two steps on).
    std::uint8_t searchStart[4096];
};

// Built once, shared by all threads.
const SrgbTables& srgbTables();

float srgbToLinear(std::uint8_t value);
// The number of thresholds at most x (0..255); NaN gives 255.
std::uint8_t linearToSrgb8(float x);

// Binary16 conversions of the texture encoder: round to nearest even, overflow to
// infinity, NaN to 0x7E00 with its sign.
std::uint16_t floatToHalf(float value);
float halfToFloat(std::uint16_t half);

WorkImage halveImage(const WorkImage& image, std::uint8_t format);
WorkImage resampleImage(const WorkImage& image, std::uint8_t format, std::uint32_t width, std::uint32_t height);
void writeLevel(const WorkImage& image, std::uint8_t format, std::uint8_t* destination);

// False with a message ("format <name> does not fit use <name>", "bad source size",
// "bad channel", "short source"); `out` is then not to be used.
bool encodeTexture(const SourceImage& source, const EncodeRequest& request, MipSet& out, std::string& error);

}  // namespace texsvc
