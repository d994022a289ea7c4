#pragma once
// The standard CRC-32 (reflected polynomial 0xEDB88320, initial value all ones, final
// complement): the same values as zlib's crc32 and crc32_combine.

#include <cstddef>
#include <cstdint>

namespace crc32_ieee {

// Continues `crc` (the value of the bytes before) over `size` more bytes; start with 0.
std::uint32_t update(std::uint32_t crc, const void* data, std::size_t size);

// The portable path alone: eight bytes per step with eight 256-entry tables.
std::uint32_t updateSlicing8(std::uint32_t crc, const void* data, std::size_t size);

// Continues `crc` over `count` zero bytes without reading them (a hole of a sparse file).
std::uint32_t appendZeros(std::uint32_t crc, std::uint64_t count);

// The CRC of A followed by B from crc(A), crc(B) and the length of B.
std::uint32_t combine(std::uint32_t crcA, std::uint32_t crcB, std::uint64_t lengthB);

// True when the carry-less multiply path is in use on this processor.
bool usesCarrylessMultiply();

}  // namespace crc32_ieee
