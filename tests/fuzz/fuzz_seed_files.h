#pragma once
// Seeds made by our own writers: the writer fills a temporary file whose bytes are
// returned.

#include "image/float_image.h"

#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>

inline std::vector<std::uint8_t> writtenBytes(const std::function<void(const std::filesystem::path&)>& write) {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("fuzz_seed_" + std::to_string(getpid()));
    write(file);
    std::vector<std::uint8_t> bytes = readFileBytes(file);
    std::filesystem::remove(file);
    return bytes;
}

inline FloatImage seedImage(std::uint32_t w, std::uint32_t h, std::uint32_t c) {
    FloatImage img{w, h, c, std::vector<float>(static_cast<std::size_t>(w) * h * c)};
    for (std::size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = static_cast<float>((i * 13) % 17) / 16.0f;
    return img;
}
