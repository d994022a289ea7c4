#pragma once
// The program's own deflate in a zlib wrapper (RFC 1950 around RFC 1951), for the
// OpenEXR and TIFF codecs. Whole buffers only, no streaming.

#include <cstddef>
#include <cstdint>
#include <vector>

// One complete zlib stream: header 78 9C, dynamic-Huffman blocks from a greedy
// hash-chain matcher, Adler-32 trailer. Cannot fail except by running out of memory.
std::vector<std::uint8_t> zlibCompress(const std::uint8_t* data, std::size_t length);

// Decodes a zlib stream whose decoded size is known; returns exactly that many bytes
// or throws std::runtime_error with one sentence ("Not a zlib stream", "Truncated
// deflate stream", "Invalid deflate block", "Truncated stored block", "Invalid
// Huffman code", "Bad code length repeat", "Invalid length symbol", "Invalid
// distance symbol", "Invalid distance", "Unexpected decompressed size"). The
// Adler-32 trailer is not checked. Decoding stops as soon as the output would pass
// the expected size.
std::vector<std::uint8_t> zlibDecompress(const std::uint8_t* data, std::size_t length, std::size_t expectedSize);

namespace deflate_tables {

inline constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
inline constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
inline constexpr std::uint16_t kDistanceBase[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                                    33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
inline constexpr std::uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
inline constexpr std::uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

}  // namespace deflate_tables
