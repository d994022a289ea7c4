/*
 * Passes arbitrary bytes to readTgaBytes, with std::runtime_error as the accepted refusal.
 */
#include "fuzz_target.h"
#include "fuzz_seed_files.h"

#include "image/tga.h"

#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        readTgaBytes(std::vector<std::uint8_t>(data, data + size));
    } catch (const std::runtime_error&) {
    }
    return 0;
}

std::vector<std::vector<std::uint8_t>> fuzzSeeds() {
    std::vector<std::vector<std::uint8_t>> seeds;
    for (std::uint32_t c : {3u, 4u})
        seeds.push_back(writtenBytes([&](const std::filesystem::path& p) { writeTga(p, seedImage(6, 3, c)); }));
    // A bottom-up, right-to-left file with a colour map before the pixels.
    std::vector<std::uint8_t> mapped(18, 0);
    mapped[1] = 1;
    mapped[2] = 2;
    // Two map entries of 24 bits put 6 bytes between the 18-byte header and the pixels, so the
    // pixels begin at the value 10; a reader that did not skip the map would take 1 to 6 instead.
    mapped[5] = 2;
    mapped[7] = 24;
    mapped[12] = 2;
    mapped[14] = 1;
    mapped[16] = 24;
    mapped[17] = 0x10;
    mapped.insert(mapped.end(), {1, 2, 3, 4, 5, 6, 10, 20, 30, 40, 50, 60});
    seeds.push_back(mapped);
    return seeds;
}
