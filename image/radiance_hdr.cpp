/*
 * Packs linear float colour into four bytes per pixel, three mantissas sharing one exponent, and
 * unpacks it again. Writing sends each pixel through rgbe into a line buffer, which is then split
 * into four component planes that encodeComponent compresses one at a time. Reading parses the
 * header, bounds the picture by the file size, then refills one line buffer per scanline, coded or
 * flat, and scales it to floats.
 */
#include "image/radiance_hdr.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

constexpr std::size_t kHeaderScanBytes = 4096;
constexpr std::uint32_t kMinRunLengthWidth = 8;
// Wider lines are stored flat. This limit keeps the width's high byte below 128 in the 4-byte
// mark.
constexpr std::uint32_t kMaxRunLengthWidth = 32767;
// A run is stored as 128 + length, so 127 is the longest that fits in a byte; counts up to 128
// mean a literal.
constexpr int kMaxRun = 127;
constexpr int kMaxLiteral = 128;

// frexp splits the largest component into f in [0.5, 1) and a power e, so scale equals 2^(8 - e)
// and the largest mantissa lands in 128..255. For (1, 0.5, 0.25), f is 0.5, e is 1 and scale is
// 128, which gives the bytes 128, 64, 32 and the exponent 129.
void rgbe(const float* colour, std::uint8_t* out) {
    float c[3];
    for (int k = 0; k < 3; ++k) {
        float v = std::isfinite(colour[k]) ? colour[k] : 0.0f;
        c[k] = v < 0.0f ? 0.0f : v;
    }
    const float m = std::max({c[0], c[1], c[2]});
    // Four zero bytes stand for black, which the reader recognises by exponent 0. Returning here
    // also keeps a zero m out of the division below.
    if (m < 1e-32f) {
        std::memset(out, 0, 4);
        return;
    }
    int e = 0;
    const float f = std::frexp(m, &e);
    const float scale = f * 256.0f / m;
    for (int k = 0; k < 3; ++k) out[k] = static_cast<std::uint8_t>(std::min(c[k] * scale, 255.0f));
    out[3] = static_cast<std::uint8_t>(e + 128);
}

// One component array of a scanline: runs of 3..127 equal bytes, literals of 1..128.
void encodeComponent(const std::uint8_t* b, std::uint32_t n, std::vector<std::uint8_t>& out) {
    // For example, 5 5 5 5 7 8 becomes 132 5 (a run of four), then 2 7 8 (a literal of two).
    std::uint32_t p = 0;
    while (p < n) {
        std::uint32_t run = 1;
        while (p + run < n && run < kMaxRun && b[p + run] == b[p]) ++run;
        if (run >= 3) {
            out.push_back(static_cast<std::uint8_t>(128 + run));
            out.push_back(b[p]);
            p += run;
            continue;
        }
        // A literal stops where three equal bytes begin, so the next pass can code them as a run.
        // It takes at least one byte, because p has just been found not to start such a run, and
        // so the outer loop always advances.
        std::uint32_t q = p;
        while (q < n && q - p < kMaxLiteral && !(q + 2 < n && b[q] == b[q + 1] && b[q + 1] == b[q + 2])) ++q;
        out.push_back(static_cast<std::uint8_t>(q - p));
        out.insert(out.end(), b + p, b + q);
        p = q;
    }
}

[[noreturn]] void truncated() { throw std::runtime_error("Truncated HDR"); }

}  // namespace

void writeHdr(const std::filesystem::path& path, const FloatImage& image) {
    image.validate({1, 3, 4});
    const std::uint32_t w = image.width, h = image.height, c = image.channels;
    std::string header = "#?RADIANCE\n# Halcyte (scene-linear)\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(h) +
                         " +X " + std::to_string(w) + "\n";
    std::vector<std::uint8_t> out(header.begin(), header.end());
    out.reserve(out.size() + static_cast<std::size_t>(w) * h * 4);
    const bool runLength = w >= kMinRunLengthWidth && w <= kMaxRunLengthWidth;
    std::vector<std::uint8_t> line(static_cast<std::size_t>(w) * 4), planes(line.size());
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const float* p = image.pixels.data() + (static_cast<std::size_t>(y) * w + x) * c;
            float colour[3] = {p[0], c >= 3 ? p[1] : p[0], c >= 3 ? p[2] : p[0]};
            rgbe(colour, &line[4 * static_cast<std::size_t>(x)]);
        }
        if (!runLength) {
            out.insert(out.end(), line.begin(), line.end());
            continue;
        }
        out.insert(out.end(), {2, 2, static_cast<std::uint8_t>(w >> 8), static_cast<std::uint8_t>(w & 255)});
        for (int k = 0; k < 4; ++k) {
            for (std::uint32_t x = 0; x < w; ++x) planes[k * static_cast<std::size_t>(w) + x] = line[4 * static_cast<std::size_t>(x) + k];
            encodeComponent(planes.data() + k * static_cast<std::size_t>(w), w, out);
        }
    }
    writeFileBytes(path, out);
}

FloatImage readHdr(const std::filesystem::path& path) { return readHdrBytes(readFileBytes(path)); }

FloatImage readHdrBytes(const std::vector<std::uint8_t>& bytes) {
    const std::size_t scan = std::min(bytes.size(), kHeaderScanBytes);
    const std::string head(bytes.begin(), bytes.begin() + static_cast<long>(scan));
    const std::size_t blank = head.find("\n\n");
    if (head.compare(0, 2, "#?") != 0 || blank == std::string::npos) throw std::runtime_error("Not a Radiance HDR file");
    const std::size_t lineStart = blank + 2;
    const auto lineEnd = std::find(bytes.begin() + static_cast<long>(lineStart), bytes.end(), '\n');
    if (lineEnd == bytes.end()) throw std::runtime_error("Unsupported HDR orientation");
    const std::string resolution(bytes.begin() + static_cast<long>(lineStart), lineEnd);
    int height = 0, width = 0;
    if (std::sscanf(resolution.c_str(), "-Y %d +X %d", &height, &width) != 2 || height <= 0 || width <= 0)
        throw std::runtime_error("Unsupported HDR orientation");
    std::size_t at = static_cast<std::size_t>(lineEnd - bytes.begin()) + 1;

    // Every scanline takes at least a few bytes (a flat line 4 per pixel, a coded line
    // its 4-byte mark and two bytes per 127 samples of each component), so the file's
    // size bounds the picture before anything is allocated.
    const std::uint64_t w = static_cast<std::uint64_t>(width), h = static_cast<std::uint64_t>(height);
    // At width 1000 each component needs at least 8 runs, so a line takes at least 4 + 8 * 8 = 68
    // bytes, and 10000 remaining bytes allow at most 147 rows.
    const std::uint64_t leastLine = std::min<std::uint64_t>(4 * w, 4 + 8 * ((w + 126) / 127));
    if ((bytes.size() - at) / leastLine < h) truncated();

    FloatImage image{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 3, {}};
    image.pixels.resize(static_cast<std::size_t>(w * h * 3));
    std::vector<std::uint8_t> line(static_cast<std::size_t>(w) * 4);
    for (std::uint64_t y = 0; y < h; ++y) {
        // The mark must repeat the picture's width; otherwise the same four bytes are read as the
        // first pixel of a flat line.
        const bool coded = bytes.size() - at >= 4 && bytes[at] == 2 && bytes[at + 1] == 2 &&
                           ((static_cast<std::uint64_t>(bytes[at + 2]) << 8) | bytes[at + 3]) == w;
        if (coded) {
            at += 4;
            for (int k = 0; k < 4; ++k) {
                std::uint64_t x = 0;
                while (x < w) {
                    if (at >= bytes.size()) truncated();
                    // A count of 0 stores nothing but still uses up a byte, so the loop cannot
                    // spin past the end of the data.
                    std::uint32_t count = bytes[at++];
                    if (count > 128) {
                        if (at >= bytes.size()) truncated();
                        const std::uint8_t v = bytes[at++];
                        for (std::uint32_t i = 0; i < count - 128 && x < w; ++i) line[4 * x++ + k] = v;
                    } else {
                        // Only the bytes the line has room for are stored.
                        for (std::uint32_t i = 0; i < count; ++i) {
                            if (at >= bytes.size()) truncated();
                            const std::uint8_t v = bytes[at++];
                            if (x < w) line[4 * x++ + k] = v;
                        }
                    }
                }
            }
        } else {
            if (bytes.size() - at < 4 * w) truncated();
            std::memcpy(line.data(), bytes.data() + at, static_cast<std::size_t>(4 * w));
            at += static_cast<std::size_t>(4 * w);
        }
        float* out = image.pixels.data() + y * w * 3;
        for (std::uint64_t x = 0; x < w; ++x) {
            const std::uint8_t* p = &line[4 * x];
            if (p[3] == 0) {
                out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = 0.0f;
                continue;
            }
            // 136 is the writer's exponent bias of 128 plus 8 for the mantissa's 256 steps.
            // Mantissa 128 with exponent 129 gives 128 * 2^-7 = 1.
            const float factor = std::ldexp(1.0f, static_cast<int>(p[3]) - 136);
            out[3 * x] = p[0] * factor;
            out[3 * x + 1] = p[1] * factor;
            out[3 * x + 2] = p[2] * factor;
        }
    }
    return image;
}
