#include "fuzz_target.h"

#include "image/zlib_codec.h"

#include <stdexcept>

// The first two bytes choose the expected size, the rest is the stream.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t expected = (data[0] | (data[1] << 8)) * 4u;
    try {
        zlibDecompress(data + 2, size - 2, expected);
    } catch (const std::runtime_error&) {
    }
    return 0;
}

std::vector<std::vector<std::uint8_t>> fuzzSeeds() {
    std::vector<std::vector<std::uint8_t>> seeds;
    for (std::size_t n : {0u, 40u, 400u, 2000u}) {
        std::vector<std::uint8_t> input(n);
        for (std::size_t i = 0; i < n; ++i) input[i] = static_cast<std::uint8_t>((i * i) % 7 + (i / 50));
        std::vector<std::uint8_t> stream = zlibCompress(input.data(), input.size());
        std::vector<std::uint8_t> seed{static_cast<std::uint8_t>(n / 4), static_cast<std::uint8_t>((n / 4) >> 8)};
        seed.insert(seed.end(), stream.begin(), stream.end());
        seeds.push_back(seed);
    }
    // A stored block and a fixed-code block as other encoders write them.
    seeds.push_back({1, 0, 0x78, 0x01, 0x01, 0x04, 0x00, 0xFB, 0xFF, 'a', 'b', 'c', 'd', 0, 0, 0, 0});
    seeds.push_back({1, 0, 0x78, 0x9C, 0x4B, 0x4C, 0x4A, 0x4E, 0x01, 0x00, 0, 0, 0, 0});
    return seeds;
}
