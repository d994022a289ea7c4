/*
 * Runs arbitrary bytes through the EXR reader, where std::runtime_error is the accepted refusal
 * and any other exception escapes.
 */
#include "fuzz_target.h"

#include "image/exr.h"
#include "image/float_image.h"

#include <filesystem>
#include <stdexcept>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        readExrBytes(std::vector<std::uint8_t>(data, data + size));
    } catch (const std::runtime_error&) {
    }
    return 0;
}

std::vector<std::vector<std::uint8_t>> fuzzSeeds() {
    std::vector<float> px(7 * 5 * 4);
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<float>(i % 11) * 0.3f;
    std::vector<std::vector<std::uint8_t>> seeds;
    // The process id keeps processes that run side by side off each other's file.
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("fuzz_exr_seed_" + std::to_string(getpid()) + ".exr");
    for (std::uint32_t compression : {0u, 2u, 3u}) {
        for (bool half : {true, false}) {
            // The channels share one array of four floats per pixel: R, G and Z start at floats 0,
            // 1 and 2 and step by 4.
            writeExr(file, 7, 5, {{"R", px.data(), 4}, {"G", px.data() + 1, 4}, {"Z", px.data() + 2, 4, true}}, half,
                     compression, {{"note", "seed"}});
            seeds.push_back(readFileBytes(file));
        }
    }
    std::filesystem::remove(file);
    return seeds;
}
