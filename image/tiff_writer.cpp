/*
 * Builds a complete TIFF in memory and writes it in one go at the end, so an error thrown while
 * building leaves the target path untouched. Compressed strips come first, then the values too
 * long for a directory entry, then the directory itself. The header's directory offset starts as 0
 * and is patched once that position is known. Offsets are taken from the growing buffer's length,
 * so the order of appends matters.
 */
#include "image/tiff_writer.h"

#include "image/zlib_codec.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace {

constexpr std::uint16_t kShort = 3;
constexpr std::uint16_t kLong = 4;
constexpr std::size_t kStripTargetBytes = 262144;
constexpr std::uint32_t kMaxRowsPerStrip = 64;
// Below 2^32, so a position that passes this limit also fits the 32-bit offsets of the format.
constexpr std::uint64_t kMaxFileBytes = 0xF0000000ull;

struct TiffEntry {
    std::uint16_t tag = 0;
    std::uint16_t type = kShort;
    // The number of values, not of bytes: three 16-bit values give count 3 and 6 bytes.
    std::uint32_t count = 0;
    std::vector<std::uint8_t> value;  // count × 2 or count × 4 bytes, little-endian
};

void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

TiffEntry entry(std::uint16_t tag, std::uint16_t type, const std::vector<std::uint32_t>& values) {
    TiffEntry e{tag, type, static_cast<std::uint32_t>(values.size()), {}};
    for (std::uint32_t v : values) {
        if (type == kShort) put16(e.value, v);
        else put32(e.value, v);
    }
    return e;
}

// TIFF wants offsets on even bytes. The pad byte is not part of the counted data.
void padToEven(std::vector<std::uint8_t>& out) {
    if (out.size() & 1) out.push_back(0);
}

}  // namespace

void writeTiff(const std::filesystem::path& path, const FloatImage& image, std::uint32_t bitsPerChannel,
               bool alphaPremultiplied) {
    image.validate({1, 3, 4});
    if (bitsPerChannel != 8 && bitsPerChannel != 16 && bitsPerChannel != 32)
        throw std::runtime_error("TIFF supports 8, 16 or 32 (float) bits per channel");
    const std::uint32_t w = image.width, h = image.height, c = image.channels;
    const std::size_t rowBytes = static_cast<std::size_t>(bitsPerChannel / 8) * w * c;
    // As many rows as fit the target, but 1 to 64. With w = 1920, 3 channels and 16 bits, a row
    // takes 11520 bytes and a strip gets 262144 / 11520 = 22 rows; h = 1080 then makes 50 strips,
    // the last with 2 rows.
    const std::uint32_t rowsPerStrip = static_cast<std::uint32_t>(
        std::clamp<std::size_t>(kStripTargetBytes / std::max<std::size_t>(rowBytes, 1), 1, kMaxRowsPerStrip));
    const std::uint32_t stripCount = (h + rowsPerStrip - 1) / rowsPerStrip;

    std::vector<std::uint8_t> out{'I', 'I', 42, 0, 0, 0, 0, 0};
    std::vector<std::uint32_t> offsets, counts;
    std::vector<std::uint8_t> strip;
    for (std::uint32_t s = 0; s < stripCount; ++s) {
        const std::uint32_t y0 = s * rowsPerStrip, y1 = std::min(h, y0 + rowsPerStrip);
        strip.resize(rowBytes * (y1 - y0));
        std::uint8_t* dst = strip.data();
        const float* src = image.pixels.data() + static_cast<std::size_t>(y0) * w * c;
        const std::size_t n = static_cast<std::size_t>(y1 - y0) * w * c;
        for (std::size_t i = 0; i < n; ++i) {
            const float v = src[i];
            if (bitsPerChannel == 8) {
                *dst++ = conv8(v);
            } else if (bitsPerChannel == 16) {
                const std::uint16_t q = conv16(v);
                *dst++ = static_cast<std::uint8_t>(q);
                *dst++ = static_cast<std::uint8_t>(q >> 8);
            } else {
                // NaN and infinities are stored as 0. The raw copy matches the 'II' byte order on
                // a little-endian host.
                const float f = std::isfinite(v) ? v : 0.0f;
                std::memcpy(dst, &f, 4);
                dst += 4;
            }
        }
        std::vector<std::uint8_t> compressed = zlibCompress(strip.data(), strip.size());
        // The offset is taken before the append, and the check after the previous strip has
        // already kept it within 32 bits.
        offsets.push_back(static_cast<std::uint32_t>(out.size()));
        counts.push_back(static_cast<std::uint32_t>(compressed.size()));
        out.insert(out.end(), compressed.begin(), compressed.end());
        padToEven(out);
        if (out.size() > kMaxFileBytes) throw std::runtime_error("TIFF larger than 4 GB");
    }

    // Entries are added in ascending tag order, which TIFF requires; a new tag must go in at its
    // sorted place.
    std::vector<TiffEntry> entries;
    entries.push_back(entry(256, kLong, {w}));
    entries.push_back(entry(257, kLong, {h}));
    entries.push_back(entry(258, kShort, std::vector<std::uint32_t>(c, bitsPerChannel)));
    entries.push_back(entry(259, kShort, {8}));
    entries.push_back(entry(262, kShort, {c == 1 ? 1u : 2u}));
    entries.push_back(entry(273, kLong, offsets));
    entries.push_back(entry(277, kShort, {c}));
    entries.push_back(entry(278, kLong, {rowsPerStrip}));
    entries.push_back(entry(279, kLong, counts));
    entries.push_back(entry(284, kShort, {1}));
    // This only labels the fourth channel: 1 is associated, 2 unassociated. The samples are
    // written as given, neither multiplied nor divided by alpha.
    if (c == 4) entries.push_back(entry(338, kShort, {alphaPremultiplied ? 1u : 2u}));
    entries.push_back(entry(339, kShort, std::vector<std::uint32_t>(c, bitsPerChannel == 32 ? 3u : 1u)));

    // Values longer than 4 bytes go before the directory, each at an even offset.
    std::vector<std::uint32_t> valueOffsets(entries.size(), 0);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Up to 4 bytes sit inside the entry itself. BitsPerSample is inline for 1 channel (2
        // bytes) but stored apart for 3 (6 bytes). An inline entry's slot in valueOffsets stays 0
        // and is not read.
        if (entries[i].value.size() <= 4) continue;
        valueOffsets[i] = static_cast<std::uint32_t>(out.size());
        out.insert(out.end(), entries[i].value.begin(), entries[i].value.end());
        padToEven(out);
    }
    // The directory takes a 2-byte entry count, 12 bytes per entry and a 4-byte link to the next
    // directory.
    if (out.size() + 2 + 12 * entries.size() + 4 > kMaxFileBytes) throw std::runtime_error("TIFF larger than 4 GB");
    const std::uint32_t directory = static_cast<std::uint32_t>(out.size());
    std::memcpy(&out[4], &directory, 4);
    put16(out, static_cast<std::uint32_t>(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const TiffEntry& e = entries[i];
        put16(out, e.tag);
        put16(out, e.type);
        put32(out, e.count);
        if (e.value.size() <= 4) {
            std::uint8_t inline4[4] = {0, 0, 0, 0};
            // Short values are left-aligned in the 4-byte field, with zeros behind them.
            std::memcpy(inline4, e.value.data(), e.value.size());
            out.insert(out.end(), inline4, inline4 + 4);
        } else {
            put32(out, valueOffsets[i]);
        }
    }
    // A zero link ends the chain of directories.
    put32(out, 0);
    writeFileBytes(path, out);
}
