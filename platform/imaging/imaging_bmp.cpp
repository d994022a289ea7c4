// BMP by our own code: 24-bit bottom-up files out; uncompressed 1/4/8-bit palette,
// 24-bit and 32-bit (plain or with the usual bit-field masks) files in.
#include "platform/imaging/imaging.h"
#include "platform/imaging/imaging_formats.h"

#include <cstring>

namespace imaging {

namespace {

constexpr std::uint32_t kFileHeaderBytes = 14;
constexpr std::uint32_t kInfoHeaderBytes = 40;
constexpr std::int32_t kPixelsPerMetre96Dpi = 3780;

// Writes low byte first, so the file is little-endian on any host; bits above 16 are dropped.
void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
// No bounds check here: callers must have compared the offset with the buffer size first.
std::uint32_t get16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }
std::uint32_t get32(const std::uint8_t* p) { return get16(p) | (get16(p + 2) << 16); }

}  // namespace

// Emits a 54-byte header (14 + 40) and then the rows from bottom to top. pixels must cover every
// row at the given stride.
std::vector<std::uint8_t> encodeBmp(const EncodeInput& in) {
    if (in.layout != PixelLayout::Bgr8) throw Error(kUnsupportedPixelFormat, "BMP takes 24-bit colour only");
    // Rows are padded to a multiple of four: at width 5, 15 bytes become (15 + 3) & ~3 = 16.
    std::uint64_t rowBytes = (static_cast<std::uint64_t>(in.width) * 3 + 3) & ~3ull;
    std::uint64_t imageBytes = rowBytes * in.height;
    if (imageBytes + kFileHeaderBytes + kInfoHeaderBytes > 0xFFFFFFFFull) throw Error(kImageTooLarge, "BMP larger than 4 GB");
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(imageBytes) + kFileHeaderBytes + kInfoHeaderBytes);
    out.push_back('B');
    out.push_back('M');
    put32(out, static_cast<std::uint32_t>(imageBytes + kFileHeaderBytes + kInfoHeaderBytes));
    put32(out, 0);
    put32(out, kFileHeaderBytes + kInfoHeaderBytes);
    put32(out, kInfoHeaderBytes);
    put32(out, in.width);
    put32(out, in.height);  // positive: bottom row first
    put16(out, 1);
    put16(out, 24);
    put32(out, 0);  // BI_RGB
    put32(out, static_cast<std::uint32_t>(imageBytes));
    put32(out, kPixelsPerMetre96Dpi);
    put32(out, kPixelsPerMetre96Dpi);
    put32(out, 0);
    put32(out, 0);
    for (std::uint32_t i = 0; i < in.height; ++i) {
        // stride may exceed width * 3; only the pixel bytes are copied, and the file's own padding
        // is added as zeros.
        const std::uint8_t* row = in.pixels + static_cast<std::size_t>(in.height - 1 - i) * in.stride;
        out.insert(out.end(), row, row + static_cast<std::size_t>(in.width) * 3);
        out.resize(out.size() + static_cast<std::size_t>(rowBytes - static_cast<std::uint64_t>(in.width) * 3), 0);
    }
    return out;
}

namespace detail {

// Each block (header, masks, palette, rows) is compared with size before it is read, and the pixel
// buffer is allocated only after those checks. Whatever the source depth, the result is 8-bit RGBA
// with the top row first.
DecodedImage decodeBmp(const std::uint8_t* data, std::size_t size, const DecodeLimits& limits) {
    if (size < kFileHeaderBytes + 16) throw Error(kBadHeader, "truncated BMP header");
    std::uint32_t dataOffset = get32(data + 10);
    std::uint32_t infoSize = get32(data + 14);
    if (infoSize < kInfoHeaderBytes || size < kFileHeaderBytes + static_cast<std::uint64_t>(infoSize))
        throw Error(kUnsupportedPixelFormat, "unsupported BMP header");
    const std::uint8_t* info = data + kFileHeaderBytes;
    std::int32_t width = static_cast<std::int32_t>(get32(info + 4));
    std::int32_t rawHeight = static_cast<std::int32_t>(get32(info + 8));
    std::uint32_t bits = get16(info + 14);
    std::uint32_t compression = get32(info + 16);
    std::uint32_t paletteCount = get32(info + 32);
    if (width <= 0 || rawHeight == 0 || rawHeight == INT32_MIN) throw Error(kBadHeader, "bad BMP size");
    // A negative height means the top row is stored first: -480 gives 480 rows read in file order.
    bool topDown = rawHeight < 0;
    std::uint64_t height = topDown ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(rawHeight))
                                   : static_cast<std::uint64_t>(rawHeight);
    checkSize(static_cast<std::uint64_t>(width), height, limits);

    // Order is red, green, blue, alpha. The colour defaults fit plain 32-bit pixels, whose bytes
    // are blue, green, red and padding, read as a little-endian word.
    std::uint32_t masks[4] = {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u};
    bool plain32 = true;
    if (compression == 3 && bits == 32) {
        // Bit fields: only byte-aligned masks are read.
        std::uint64_t maskAt = kFileHeaderBytes + (infoSize >= 52 ? 40 : kInfoHeaderBytes);
        if (size < maskAt + 12) throw Error(kBadHeader, "truncated BMP masks");
        for (int i = 0; i < 3; ++i) masks[i] = get32(data + maskAt + 4 * i);
        // The alpha mask is read only from headers of 56 bytes or more, which the header size
        // check above already covers; shorter ones get 0, meaning no alpha.
        masks[3] = infoSize >= 56 ? get32(data + kFileHeaderBytes + 52) : 0;
        // Each mask must be zero or one whole byte, which is what lets channelOf return a full
        // 0..255 value by shifting alone.
        for (std::uint32_t m : masks)
            if (m != 0 && m != 0xFFu && m != 0xFF00u && m != 0xFF0000u && m != 0xFF000000u)
                throw Error(kUnsupportedPixelFormat, "unsupported BMP masks");
        plain32 = false;
    } else if (compression != 0 || !(bits == 1 || bits == 4 || bits == 8 || bits == 24 || bits == 32)) {
        throw Error(kUnsupportedPixelFormat, "unsupported BMP pixel format");
    }

    std::uint8_t palette[256][4] = {};
    if (bits <= 8) {
        // A count of 0 stands for the full 2^bits colours, 16 at 4 bits. With a shorter palette,
        // higher indices find the zeroed rows and decode as black.
        std::uint32_t entries = paletteCount == 0 ? (1u << bits) : paletteCount;
        if (entries > (1u << bits)) throw Error(kBadHeader, "bad BMP palette");
        std::uint64_t at = kFileHeaderBytes + static_cast<std::uint64_t>(infoSize);
        if (size < at + 4ull * entries) throw Error(kBadHeader, "truncated BMP palette");
        for (std::uint32_t i = 0; i < entries; ++i) std::memcpy(palette[i], data + at + 4 * i, 4);
    }

    // Rounds the row up to whole 32-bit words: 5 pixels at 4 bits are 20 bits, (20 + 31) / 32 = 1
    // word, so 4 bytes.
    std::uint64_t rowBytes = ((static_cast<std::uint64_t>(width) * bits + 31) / 32) * 4;
    // Dividing the bytes left by rowBytes avoids a product that could overflow; rowBytes is at
    // least 4 because width is positive. The last row needs its padding too.
    if (dataOffset > size || (size - dataOffset) / rowBytes < height) throw Error(kBadImage, "truncated BMP pixels");

    DecodedImage image;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    // A 32-bit file keeps an alpha channel only through an explicit mask; the plain
    // form's fourth byte is padding.
    bool alpha = bits == 32 && !plain32 && masks[3] != 0;
    image.sourceChannels = alpha ? 4 : 3;
    image.rgba8.resize(static_cast<std::size_t>(width) * height * 4);
    auto channelOf = [](std::uint32_t pixel, std::uint32_t mask) -> std::uint8_t {
        // __builtin_ctz is undefined for 0, so an absent mask returns early. Otherwise 0x11223344
        // with mask 0x00FF0000 shifts by 16 and gives 0x22.
        if (mask == 0) return 255;
        int shift = __builtin_ctz(mask);
        return static_cast<std::uint8_t>((pixel & mask) >> shift);
    };
    for (std::uint64_t y = 0; y < height; ++y) {
        const std::uint8_t* src = data + dataOffset + (topDown ? y : height - 1 - y) * rowBytes;
        std::uint8_t* dst = image.rgba8.data() + y * static_cast<std::uint64_t>(width) * 4;
        for (std::int32_t x = 0; x < width; ++x, dst += 4) {
            if (bits <= 8) {
                std::uint32_t bitPos = static_cast<std::uint32_t>(x) * bits;
                // The leftmost pixel is in the high bits: at 4 bits, x = 3 gives bitPos 12, byte 1
                // and shift 8 - 4 - 4 = 0, so the low half.
                std::uint32_t index = (src[bitPos / 8] >> (8 - bits - bitPos % 8)) & ((1u << bits) - 1);
                dst[0] = palette[index][2];
                dst[1] = palette[index][1];
                dst[2] = palette[index][0];
                dst[3] = 255;
            } else if (bits == 24) {
                dst[0] = src[3 * x + 2];
                dst[1] = src[3 * x + 1];
                dst[2] = src[3 * x];
                dst[3] = 255;
            } else {
                std::uint32_t pixel = get32(src + 4 * x);
                dst[0] = channelOf(pixel, masks[0]);
                dst[1] = channelOf(pixel, masks[1]);
                dst[2] = channelOf(pixel, masks[2]);
                dst[3] = alpha ? channelOf(pixel, masks[3]) : 255;
            }
        }
    }
    return image;
}

}  // namespace detail

}  // namespace imaging
