#pragma once
// Conversions between 32-bit floats and IEEE 754 binary16 ("half") bits.

#include <cstdint>

// Round to nearest, ties to even. Magnitudes of 65520 and more (and infinities)
// become infinity; NaN keeps its sign and mantissa bits 13..21 and is made quiet.
std::uint16_t floatToHalf(float value);

// Exact: subnormals are normalised, infinities and NaN payloads kept, zero keeps its sign.
float halfToFloat(std::uint16_t half);
