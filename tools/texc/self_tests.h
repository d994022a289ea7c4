#pragma once
// `selftest` (fixed blocks through the block encoders and back through the decoders) and
// `verify-mips` (the table-driven sRGB encoding of the mip chains against the exact one for
// every float from 0 to 1): a verdict line on standard output and an exit code.

#include <cstdint>

namespace texc {

int selfTest();
int verifyMips();

// The table-driven encoding the mip chain builder uses.
std::uint8_t tabledLinearToSrgbByte(float x);
// Wraps a BC1 block in a BC3 block whose alpha is 255 everywhere.
void bc1ToBc3Block(const std::uint8_t bc1[8], std::uint8_t bc3[16]);

struct SrgbComparison {
    std::uint64_t differing = 0;
    std::uint32_t firstBits = 0xFFFFFFFFu;
};
// Compares two encodings over the bit patterns [0, lastBits] on `threads` threads and over
// the eight values outside that range.
using SrgbEncoding = std::uint8_t (*)(float);
SrgbComparison compareSrgbEncodings(SrgbEncoding a, SrgbEncoding b, std::uint32_t lastBits, std::uint32_t threads);

}  // namespace texc
