/*
 * Converts between FloatImage and uncompressed true-colour TGA bytes. Writing builds the whole
 * file in one buffer before handing it to writeFileBytes; reading parses a complete buffer and
 * checks the header's sizes against its length before touching a pixel. Both directions swap red
 * and blue, since the file stores blue first.
 */
#include "image/tga.h"

#include <stdexcept>

namespace {

constexpr std::size_t kHeaderBytes = 18;
constexpr std::uint8_t kTrueColour = 2;
constexpr std::uint8_t kTopToBottom = 0x20;
constexpr std::uint8_t kRightToLeft = 0x10;

}  // namespace

void writeTga(const std::filesystem::path& path, const FloatImage& image) {
    image.validate({1, 3, 4});
    const std::uint32_t w = image.width, h = image.height, c = image.channels;
    const std::uint32_t bytesPerPixel = c == 4 ? 4 : 3;
    // Zero-filled, so header fields not set below stay 0, among them the identifier length and the
    // colour map type.
    std::vector<std::uint8_t> out(kHeaderBytes + static_cast<std::size_t>(w) * h * bytesPerPixel, 0);
    out[2] = kTrueColour;
    out[12] = static_cast<std::uint8_t>(w);
    out[13] = static_cast<std::uint8_t>(w >> 8);
    out[14] = static_cast<std::uint8_t>(h);
    out[15] = static_cast<std::uint8_t>(h >> 8);
    out[16] = c == 4 ? 32 : 24;
    // 0x20 marks the top row as stored first; the low four bits give the alpha depth, 8 for 32-bit
    // pixels.
    out[17] = c == 4 ? 0x28 : 0x20;
    std::uint8_t* dst = out.data() + kHeaderBytes;
    const float* p = image.pixels.data();
    for (std::size_t i = 0; i < static_cast<std::size_t>(w) * h; ++i, p += c) {
        if (c == 1) {
            // Grey is repeated in all three bytes, so a 1-channel image reads back with 3
            // channels.
            dst[0] = dst[1] = dst[2] = conv8(p[0]);
        } else {
            dst[0] = conv8(p[2]);
            dst[1] = conv8(p[1]);
            dst[2] = conv8(p[0]);
        }
        if (c == 4) dst[3] = conv8(p[3]);
        dst += bytesPerPixel;
    }
    writeFileBytes(path, out);
}

FloatImage readTga(const std::filesystem::path& path) { return readTgaBytes(readFileBytes(path)); }

FloatImage readTgaBytes(const std::vector<std::uint8_t>& b) {
    if (b.size() < kHeaderBytes || b[2] != kTrueColour || (b[16] != 24 && b[16] != 32))
        throw std::runtime_error("Unsupported TGA");
    const std::uint64_t w = b[12] | (b[13] << 8), h = b[14] | (b[15] << 8);
    const std::uint32_t channels = b[16] == 32 ? 4 : 3;
    // A colour map, when the file declares one, lies between the identifier and the
    // pixels: length × entry size, rounded up to whole bytes per entry.
    std::uint64_t mapBytes = 0;
    // 256 entries of 15 bits take 256 × ((15 + 7) / 8) = 512 bytes.
    if (b[1] != 0) mapBytes = static_cast<std::uint64_t>(b[5] | (b[6] << 8)) * ((b[7] + 7u) / 8u);
    const std::uint64_t start = kHeaderBytes + b[0] + mapBytes;
    // The first test keeps the unsigned subtraction from wrapping. Bytes beyond the last pixel are
    // ignored.
    if (b.size() < start || (b.size() - start) / channels < w * h) throw std::runtime_error("Truncated TGA");

    FloatImage image{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), channels, {}};
    image.pixels.resize(static_cast<std::size_t>(w * h * channels));
    const bool topDown = b[17] & kTopToBottom;
    const bool rightToLeft = b[17] & kRightToLeft;
    const std::uint8_t* src = b.data() + start;
    for (std::uint64_t row = 0; row < h; ++row) {
        // The result has its top row first, so a bottom-up file with h = 3 puts its first stored
        // row at y = 2.
        const std::uint64_t y = topDown ? row : h - 1 - row;
        for (std::uint64_t col = 0; col < w; ++col, src += channels) {
            const std::uint64_t x = rightToLeft ? w - 1 - col : col;
            float* dst = image.pixels.data() + (y * w + x) * channels;
            dst[0] = src[2] / 255.0f;
            dst[1] = src[1] / 255.0f;
            dst[2] = src[0] / 255.0f;
            if (channels == 4) dst[3] = src[3] / 255.0f;
        }
    }
    return image;
}
