/*
 * Turns the bytes of an image file, already in memory, into RGBA texels with the top row first.
 * decodeImageFile chooses a decoder from the file name alone; decodeTga parses the format itself,
 * while decodeWic hands the bytes to the imaging layer and converts its 8- or 16-bit samples.
 * Failures come back as false with a short message, and no state is kept between calls. A caller
 * reads rgba8 or rgbaFloat according to isFloat, since only one of the two is filled.
 */
#include "image/texture_source.h"

#include "platform/imaging/imaging.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace texsvc {

namespace {

constexpr std::size_t kTgaHeaderBytes = 18;
constexpr std::uint32_t kMaxSourceSide = 16384;

// Integer colour samples are sRGB-encoded; as floats they are linear light, as the
// imaging component's conversion to float pixels yields them. Alpha stays linear.
float srgbSampleToLinear(double c) { return static_cast<float>(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4)); }

// The result is always false, so a decoder can set its message and leave in one return statement.
bool fail(std::string& error, const char* message) {
    error = message;
    return false;
}

}  // namespace

bool decodeImageFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes, SourceImage& out,
                     std::string& error, bool wantFloat) {
    const std::string extension = path.extension().string();
    std::string lower = extension;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // decodeTga fills only rgba8, so a request for floats takes the imaging path even for a .tga
    // name.
    if (lower == ".tga" && !wantFloat) return decodeTga(bytes, out, error);
    // Refused by name before any decoding, with `out` left as it was. The message shows the
    // extension in its original letter case.
    if (lower == ".exr" || lower == ".hdr") {
        error = "no built-in decoder for " + extension;
        return false;
    }
    return decodeWic(bytes, wantFloat, out, error);
}

bool decodeTga(const std::vector<std::uint8_t>& b, SourceImage& out, std::string& error) {
    out = SourceImage{};
    if (b.size() < kTgaHeaderBytes) return fail(error, "tga: short");
    const std::uint8_t type = b[2];
    if (b[1] != 0 || (type != 2 && type != 3 && type != 10 && type != 11)) return fail(error, "tga: unsupported type");
    const bool grey = type == 3 || type == 11;
    const std::uint32_t width = b[12] | (b[13] << 8), height = b[14] | (b[15] << 8);
    const std::uint32_t depth = b[16];
    if (width == 0 || height == 0 || (grey ? depth != 8 : (depth != 24 && depth != 32)))
        return fail(error, "tga: unsupported depth");
    const std::uint32_t p = depth / 8;
    const std::uint64_t pixels = static_cast<std::uint64_t>(width) * height;
    // The identifier, b[0] bytes long, follows the header. No colour map can come after it, since
    // b[1] had to be 0.
    std::size_t at = kTgaHeaderBytes + b[0];

    // Gather the stored pixel values in file order first.
    std::vector<std::uint8_t> stored;
    if (type == 2 || type == 3) {
        // `at` can lie past the end of a short file, so it is tested before the unsigned
        // subtraction, which would otherwise wrap.
        if (at > b.size() || (b.size() - at) / p < pixels) return fail(error, "tga: truncated");
        stored.assign(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + pixels * p));
    } else {
        // Each packet of at most 128 pixels takes at least 2 bytes, which bounds the
        // image a file of this size can describe.
        if (pixels > (b.size() / 2 + 1) * 128) return fail(error, "tga: truncated");
        stored.resize(static_cast<std::size_t>(pixels * p));
        std::uint64_t filled = 0;
        while (filled < pixels) {
            if (at >= b.size()) return fail(error, "tga: truncated");
            const std::uint8_t h = b[at++];
            // The low seven bits hold the count minus one: 0x83 repeats one pixel 4 times. A
            // packet that runs past the image is cut to the pixels still missing, which keeps the
            // writes inside `stored`.
            const std::uint64_t count = std::min<std::uint64_t>((h & 127u) + 1, pixels - filled);
            if (h & 128) {
                if (b.size() - at < p) return fail(error, "tga: truncated");
                for (std::uint64_t i = 0; i < count; ++i)
                    std::copy(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + p),
                              stored.begin() + static_cast<long>((filled + i) * p));
                at += p;
            } else {
                if ((b.size() - at) / p < count) return fail(error, "tga: truncated");
                std::copy(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + count * p),
                          stored.begin() + static_cast<long>(filled * p));
                at += static_cast<std::size_t>(count * p);
            }
            filled += count;
        }
    }

    const bool topDown = b[17] & 0x20;
    const bool rightToLeft = b[17] & 0x10;
    out.width = width;
    out.height = height;
    out.rgba8.resize(static_cast<std::size_t>(pixels) * 4);
    const std::uint8_t* src = stored.data();
    for (std::uint32_t row = 0; row < height; ++row) {
        // Without bit 0x20 the rows are stored bottom-up: at height 4 the first stored row lands
        // at y = 3. `src` simply walks forward; only the destination is mirrored.
        const std::uint32_t y = topDown ? row : height - 1 - row;
        for (std::uint32_t col = 0; col < width; ++col, src += p) {
            const std::uint32_t x = rightToLeft ? width - 1 - col : col;
            std::uint8_t* d = out.rgba8.data() + (static_cast<std::size_t>(y) * width + x) * 4;
            if (grey) {
                d[0] = d[1] = d[2] = src[0];
                d[3] = 255;
            } else {
                // Stored order is B, G, R, so red and blue change places; 24-bit pixels become
                // opaque.
                d[0] = src[2];
                d[1] = src[1];
                d[2] = src[0];
                d[3] = p == 4 ? src[3] : 255;
            }
        }
    }
    return true;
}

bool decodeWic(const std::vector<std::uint8_t>& bytes, bool wantFloat, SourceImage& out, std::string& error) {
    imaging::DecodedImage decoded;
    try {
        imaging::DecodeLimits limits;
        limits.maxSide = kMaxSourceSide;
        decoded = imaging::decode(bytes.data(), bytes.size(), limits);
    } catch (const imaging::Error& e) {
        if (e.code() == imaging::kUnknownFormat) return fail(error, "unsupported image format");
        if (e.code() == imaging::kImageTooLarge) return fail(error, "bad image size");
        return fail(error, "wic: copy");
    }
    out = SourceImage{};
    out.width = decoded.width;
    out.height = decoded.height;
    out.isFloat = wantFloat;
    const std::size_t n = static_cast<std::size_t>(decoded.width) * decoded.height * 4;
    if (wantFloat) {
        out.rgbaFloat.resize(n);
        float table8[256];
        // A table limits 8-bit sources to 256 curve evaluations, whatever the image size. Byte 128
        // becomes about 0.216 as colour but 128 / 255 = 0.502 as alpha, which bypasses the table.
        for (int v = 0; v < 256; ++v) table8[v] = srgbSampleToLinear(v / 255.0);
        for (std::size_t i = 0; i < n; ++i) {
            const bool alpha = i % 4 == 3;
            if (decoded.sourceBits == 16)
                out.rgbaFloat[i] = alpha ? decoded.rgba16[i] / 65535.0f : srgbSampleToLinear(decoded.rgba16[i] / 65535.0);
            else
                out.rgbaFloat[i] = alpha ? decoded.rgba8[i] / 255.0f : table8[decoded.rgba8[i]];
        }
    } else if (decoded.sourceBits == 16) {
        // 16-bit samples to 8 bits, rounded.
        out.rgba8.resize(n);
        // Adding half the divisor rounds to nearest: 32768 gives (8355840 + 32767) / 65535 = 128.
        // Even 65535 × 255 + 32767 fits in 32 bits.
        for (std::size_t i = 0; i < n; ++i) out.rgba8[i] = static_cast<std::uint8_t>((decoded.rgba16[i] * 255u + 32767u) / 65535u);
    } else {
        out.rgba8 = std::move(decoded.rgba8);
    }
    return true;
}

}  // namespace texsvc
