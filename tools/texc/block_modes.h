#pragma once
// The block formats a chain level is encoded in, and their block sizes.

#include <cstdint>

namespace texc {

// What one level is encoded as.
enum BlockMode : int {
    kModeBc1 = 0,       // opaque colour block
    kModeBc1Alpha = 1,  // BC1 with 1-bit alpha (alpha below 128 is transparent)
    kModeBc3 = 2,       // alpha block, then a four-colour colour block
    kModeBc4 = 3,       // alpha-style block of the alpha bytes
    kModeBc5 = 4,       // alpha-style blocks of the red bytes, then of the green bytes
};

// Bytes of one block of a mode: 8 for modes 0, 1 and 3, 16 for 2 and 4.
inline std::uint32_t modeBlockBytes(int mode) { return mode == kModeBc3 || mode == kModeBc5 ? 16 : 8; }

}  // namespace texc
