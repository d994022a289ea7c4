/*
 * Decodes arbitrary bytes through texsvc::decodeTga with a fresh image and error string for each
 * input; no exception is caught, so one that escapes is a finding.
 */
#include "fuzz_target.h"
#include "fuzz_seed_files.h"

#include "image/texture_source.h"
#include "image/tga.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    texsvc::SourceImage image;
    std::string error;
    texsvc::decodeTga(std::vector<std::uint8_t>(data, data + size), image, error);
    return 0;
}

std::vector<std::vector<std::uint8_t>> fuzzSeeds() {
    std::vector<std::vector<std::uint8_t>> seeds;
    seeds.push_back(writtenBytes([&](const std::filesystem::path& p) { writeTga(p, seedImage(6, 3, 4)); }));
    // Run-length true-colour and grey images.
    std::vector<std::uint8_t> rle(18, 0);
    rle[2] = 10;
    rle[12] = 4;
    rle[14] = 2;
    rle[16] = 24;
    // A packet byte with its top bit set repeats one pixel: 0x83 gives 3 + 1 = 4 copies of 1, 2,
    // 3, while 0x02 announces three literal pixels.
    rle.insert(rle.end(), {0x83, 1, 2, 3, 0x02, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0x81, 9, 9, 9});
    seeds.push_back(rle);
    std::vector<std::uint8_t> grey(18, 0);
    grey[2] = 11;
    grey[12] = 3;
    grey[14] = 3;
    grey[16] = 8;
    // Both origin bits are set, so the first pixel stored is the top right one.
    grey[17] = 0x30;
    grey.insert(grey.end(), {0x88, 50, 0x00, 7});
    seeds.push_back(grey);
    return seeds;
}
