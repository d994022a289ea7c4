/*
 * Feeds arbitrary bytes to imaging::decode and takes imaging::Error as a normal refusal, while any
 * other exception escapes and counts as a finding. The seeds are one image from the encoder and
 * two written out byte by byte.
 */
#include "fuzz_target.h"

#include "platform/imaging/imaging.h"

#include <cstring>

// Our own BMP decoder behind the imaging layer's decode.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Only input that starts with BM goes on to decode; the size test comes first so that memcmp
    // does not read past a shorter input.
    if (size < 2 || std::memcmp(data, "BM", 2) != 0) return 0;
    try {
        imaging::DecodeLimits limits;
        // The limit is 4194304 pixels, such as 2048 by 2048, since a few header bytes can claim a
        // far larger image.
        limits.maxPixels = 1u << 22;
        imaging::decode(data, size, limits);
    } catch (const imaging::Error&) {
    }
    return 0;
}

std::vector<std::vector<std::uint8_t>> fuzzSeeds() {
    std::vector<std::vector<std::uint8_t>> seeds;
    std::vector<std::uint8_t> bgr(5 * 3 * 3);
    for (std::size_t i = 0; i < bgr.size(); ++i) bgr[i] = static_cast<std::uint8_t>(i * 17);
    // 15 is the row length in bytes: 5 pixels of 3 bytes, without padding.
    seeds.push_back(imaging::encodeBmp({5, 3, imaging::PixelLayout::Bgr8, 15, bgr.data()}));
    // An 8-bit palette file, top-down, and a 32-bit file with bit-field masks and alpha.
    std::vector<std::uint8_t> palette = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 62, 0, 0, 0, 40, 0, 0, 0, 2, 0, 0, 0,
                                         0xFE, 0xFF, 0xFF, 0xFF, 1, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                         0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 10, 20, 30, 0, 40, 50, 60, 0,
                                         0, 1, 0, 0, 1, 0, 0, 0};
    seeds.push_back(palette);
    std::vector<std::uint8_t> fields = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 70, 0, 0, 0, 56, 0, 0, 0, 1, 0, 0, 0,
                                        1, 0, 0, 0, 1, 0, 32, 0, 3, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0,
                                        0, 0, 0, 0xFF, 1, 2, 3, 4};
    seeds.push_back(fields);
    return seeds;
}
