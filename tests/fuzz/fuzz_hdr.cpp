/*
 * Passes arbitrary bytes to the Radiance reader and accepts std::runtime_error as its refusal.
 */
#include "fuzz_target.h"
#include "fuzz_seed_files.h"

#include "image/radiance_hdr.h"

#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        readHdrBytes(std::vector<std::uint8_t>(data, data + size));
    } catch (const std::runtime_error&) {
    }
    return 0;
}

std::vector<std::vector<std::uint8_t>> fuzzSeeds() {
    std::vector<std::vector<std::uint8_t>> seeds;
    // Radiance run-length scanlines start at width 8, so 3 lies below that limit and 9 and 40
    // above it.
    for (std::uint32_t w : {3u, 9u, 40u})
        seeds.push_back(writtenBytes([&](const std::filesystem::path& p) { writeHdr(p, seedImage(w, 3, 3)); }));
    return seeds;
}
