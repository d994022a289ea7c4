/*
 * Turns a FloatImage into float-map bytes and back, working on the whole file in memory so that
 * disk access stays in writeFileBytes and readFileBytes. Both directions reverse the row order,
 * because the format starts at the bottom row while pixels start at the top. Reading checks the
 * promised sample count against the bytes present before it allocates pixels.
 */
#include "image/pfm.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

constexpr std::size_t kHeaderScanBytes = 256;

}  // namespace

void writePfm(const std::filesystem::path& path, const FloatImage& image) {
    image.validate({1, 3, 4});
    const std::uint32_t w = image.width, h = image.height, c = image.channels;
    const std::uint32_t outChannels = c == 1 ? 1 : 3;
    std::string header = std::string(c == 1 ? "Pf" : "PF") + "\n" + std::to_string(w) + " " + std::to_string(h) + "\n-1.0\n";
    std::vector<std::uint8_t> out(header.begin(), header.end());
    std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(w) * h * outChannels * 4);
    for (std::uint32_t row = h; row-- > 0;) {
        const float* p = image.pixels.data() + static_cast<std::size_t>(row) * w * c;
        for (std::uint32_t x = 0; x < w; ++x, p += c) {
            for (std::uint32_t k = 0; k < outChannels; ++k) {
                float v = std::isfinite(p[k]) ? p[k] : 0.0f;
                std::memcpy(&out[at], &v, 4);  // little-endian host
                at += 4;
            }
        }
    }
    writeFileBytes(path, out);
}

FloatImage readPfm(const std::filesystem::path& path) { return readPfmBytes(readFileBytes(path)); }

FloatImage readPfmBytes(const std::vector<std::uint8_t>& bytes) {
    // Copying the head into a string gives sscanf a terminated buffer, which the raw bytes don't
    // guarantee.
    const std::string head(bytes.begin(), bytes.begin() + static_cast<long>(std::min(bytes.size(), kHeaderScanBytes)));
    char token[3] = {};
    int width = 0, height = 0, consumed = 0;
    float scale = 0.0f;
    if (std::sscanf(head.c_str(), "%2s %d %d %f%n", token, &width, &height, &scale, &consumed) < 4 || width <= 0 ||
        height <= 0)
        throw std::runtime_error("Not a PFM file");
    // Only the two float-map tokens are read; any other header (a PPM's "P6", say)
    // would otherwise yield noise.
    const std::string kind(token);
    if (kind != "PF" && kind != "Pf") throw std::runtime_error("Not a PFM file");
    const std::uint32_t channels = kind == "PF" ? 3 : 1;
    const bool bigEndian = scale > 0.0f;

    // %n stops right after the scale, so the extra 1 skips the single whitespace byte that ends
    // the header. Skipping more could eat sample bytes that happen to look like whitespace.
    const std::uint64_t start = static_cast<std::uint64_t>(consumed) + 1;
    const std::uint64_t count = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * channels;
    // A 2 x 2 "PF" has a count of 12, so 48 bytes must follow the header. Testing start first
    // keeps the subtraction from wrapping.
    if (start > bytes.size() || (bytes.size() - start) / 4 < count) throw std::runtime_error("Truncated image file");

    FloatImage image{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), channels, {}};
    image.pixels.resize(static_cast<std::size_t>(count));
    const std::size_t rowSamples = static_cast<std::size_t>(width) * channels;
    const std::uint8_t* src = bytes.data() + start;
    for (std::size_t i = 0; i < static_cast<std::size_t>(height); ++i) {
        float* dst = image.pixels.data() + (static_cast<std::size_t>(height) - 1 - i) * rowSamples;
        for (std::size_t k = 0; k < rowSamples; ++k, src += 4) {
            std::uint32_t b;
            std::memcpy(&b, src, 4);
            // Swapped as an integer, so no float is ever formed from bits in the wrong order.
            if (bigEndian) b = __builtin_bswap32(b);
            std::memcpy(&dst[k], &b, 4);
        }
    }
    return image;
}
