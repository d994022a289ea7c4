/*
 * Passes arbitrary bytes to the PFM reader; std::runtime_error is a refusal, and other exceptions
 * escape as findings.
 */
#include "fuzz_target.h"
#include "fuzz_seed_files.h"

#include "image/pfm.h"

#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        readPfmBytes(std::vector<std::uint8_t>(data, data + size));
    } catch (const std::runtime_error&) {
    }
    return 0;
}

std::vector<std::vector<std::uint8_t>> fuzzSeeds() {
    std::vector<std::vector<std::uint8_t>> seeds;
    // PFM has two kinds, grey with one channel and colour with three, and each gets a seed.
    for (std::uint32_t c : {1u, 3u})
        seeds.push_back(writtenBytes([&](const std::filesystem::path& p) { writePfm(p, seedImage(5, 4, c)); }));
    std::string big = "PF\n1 1\n1.0\n\x3f\0\0\0\x40\0\0\0\xc0\x40\0\0";
    seeds.emplace_back(big.begin(), big.end());
    return seeds;
}
