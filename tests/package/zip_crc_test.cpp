#include "package/zip_format.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

// The archive CRC against zlib's, for every length around the eight-byte steps and for a
// text fed in two pieces at every split.
TEST(ZipCrc, MatchesZlibForEveryLengthAndSplit) {
    std::mt19937 random(7);
    std::string bytes(4099, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    for (std::size_t length : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 64u, 65u, 4096u, 4099u}) {
        const auto* data = reinterpret_cast<const Bytef*>(bytes.data() + 3);  // an unaligned start
        const std::size_t n = std::min<std::size_t>(length, bytes.size() - 3);
        EXPECT_EQ(k4pkg::crc32Update(0, data, n), ::crc32(0, data, static_cast<uInt>(n))) << length;
    }
    const std::string text = bytes.substr(0, 40);
    for (std::size_t split = 0; split <= text.size(); ++split) {
        const std::uint32_t first = k4pkg::crc32Update(0, text.data(), split);
        EXPECT_EQ(k4pkg::crc32Update(first, text.data() + split, text.size() - split), k4pkg::crc32(text)) << split;
    }
}
