#pragma once
// The image record of every codec, the sample conversions that all integer formats
// share, and the whole-file helpers the codecs read and write through.

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <vector>

// Samples row-major, top row first, the channels of one pixel adjacent:
// 1 = grey, 3 = R, G, B, 4 = R, G, B, A. No colour space and no transfer curve.
struct FloatImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t channels = 0;
    std::vector<float> pixels;

    // Checks, before a writer touches the file system: width and height in 1..65535
    // ("Image size out of range"), channels among `allowedChannels` ("Unsupported
    // channel count for this format"), and width × height × channels samples
    // ("Image buffer has the wrong size"). Throws std::runtime_error.
    void validate(std::initializer_list<std::uint32_t> allowedChannels) const;
};

// v > 0 ? (v >= 1 ? max : truncate(v × max + 0.5)) : 0 in single precision; NaN and
// negative values give 0.
inline std::uint8_t conv8(float v) {
    return v > 0.0f ? (v >= 1.0f ? 255 : static_cast<std::uint8_t>(v * 255.0f + 0.5f)) : 0;
}
inline std::uint16_t conv16(float v) {
    return v > 0.0f ? (v >= 1.0f ? 65535 : static_cast<std::uint16_t>(v * 65535.0f + 0.5f)) : 0;
}

// The whole file as raw bytes; "Cannot open image" when it cannot be opened.
std::vector<std::uint8_t> readFileBytes(const std::filesystem::path& path);

// Creates or truncates the file and writes the bytes: "Cannot open image output"
// when it cannot be opened, a system error "Image write failed" with the system's code
// (a full disk among them) when a write or the close fails.
void writeFileBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
