#pragma once
// Texel encoding and decoding for the formats kernels read and write, and the
// block-compressed formats BC1 to BC5 (decoded when sampled).

#include <cstdint>

#include "platform/sgpu/sgpu_types.h"

namespace sgpu::texel {

float halfToFloat(std::uint16_t h);
std::uint16_t floatToHalf(float f);
float srgbToLinear(float c);

bool isInteger(Format format);
// Uncompressed texel bytes to RGBA (missing channels: 0, alpha 1).
void decode(Format format, const std::uint8_t* bytes, float rgba[4]);
void encode(Format format, const float rgba[4], std::uint8_t* bytes);
void encodeUint(Format format, const std::uint32_t values[4], std::uint8_t* bytes);

} // namespace sgpu::texel
