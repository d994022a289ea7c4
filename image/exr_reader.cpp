/*
 * Parses an OpenEXR file held in memory into one float plane per channel. The header walk collects
 * the channels, compression and data window, and their sizes are checked against the file length
 * before planes are allocated. The offset table after the header then leads to each chunk, which
 * is inflated if needed and split into rows and channels. Malformed input ends in an exception,
 * not a partial image.
 */
#include "image/exr.h"

#include "image/float_image.h"
#include "image/half_float.h"
#include "image/zlib_codec.h"

#include <cstring>
#include <stdexcept>

namespace {

constexpr std::uint32_t kMagic = 20000630;
constexpr std::uint32_t kTiledFlag = 0x200;
constexpr std::uint32_t kMultiPartFlag = 0x1000;
// Deflate never expands data by more than this factor, so a file of n bytes can hold at
// most this many times n bytes of samples; larger headers are refused before allocating.
constexpr std::uint64_t kMaxDeflateRatio = 1032;

[[noreturn]] void truncated() { throw std::runtime_error("Truncated image file"); }

// Little-endian reads at absolute file offsets, each checked against the end of the data. It only
// refers to the bytes, so they must outlive it.
struct Reader {
    const std::vector<std::uint8_t>& bytes;

    std::uint32_t u32(std::uint64_t at) const {
        // The offset is compared first because the unsigned subtraction would wrap for one past
        // the end.
        if (at > bytes.size() || bytes.size() - at < 4) truncated();
        return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
    }
    std::int32_t i32(std::uint64_t at) const { return static_cast<std::int32_t>(u32(at)); }
    std::uint64_t u64(std::uint64_t at) const { return u32(at) | (static_cast<std::uint64_t>(u32(at + 4)) << 32); }
    // Text up to its NUL or the end of the file; `at` moves past the NUL.
    std::string text(std::uint64_t& at) const {
        std::string s;
        while (at < bytes.size() && bytes[at] != 0) s.push_back(static_cast<char>(bytes[at++]));
        // Text without a NUL is not an error here; `at` then equals the file size and the next
        // integer read throws.
        if (at < bytes.size()) ++at;
        return s;
    }
};

}  // namespace

const std::vector<float>* ExrImage::channel(const std::string& name) const {
    // Names and planes share their index, so the position of the name selects the plane.
    for (std::size_t i = 0; i < channelNames.size(); ++i)
        if (channelNames[i] == name) return &planes[i];
    return nullptr;
}

ExrImage readExr(const std::filesystem::path& path) { return readExrBytes(readFileBytes(path)); }

ExrImage readExrBytes(const std::vector<std::uint8_t>& bytes) {
    Reader r{bytes};
    if (bytes.size() < 4) truncated();
    if (r.u32(0) != kMagic) throw std::runtime_error("Not an OpenEXR file");
    if (bytes.size() < 8) truncated();
    const std::uint32_t version = r.u32(4);
    if (version & (kTiledFlag | kMultiPartFlag))
        throw std::runtime_error("Tiled / multi-part EXR not supported by this reader");

    ExrImage image;
    std::int32_t window[4] = {0, 0, 0, 0};
    std::uint64_t at = 8;
    for (;;) {
        std::string name = r.text(at);
        // An empty name is the single zero byte that closes the header.
        if (name.empty()) break;
        r.text(at);  // type name, not examined
        const std::int32_t size = r.i32(at);
        const std::uint64_t value = at + 4;
        // A negative size or a value past the end would send the walk backwards or
        // beyond the file.
        if (size < 0 || value + static_cast<std::uint64_t>(size) > bytes.size()) truncated();
        const std::uint64_t valueEnd = value + static_cast<std::uint64_t>(size);
        if (name == "channels") {
            std::uint64_t p = value;
            // Each entry is a name, a 4-byte pixel type and 12 more bytes that are skipped, hence
            // the step of 16. An empty name ends the list.
            while (p < valueEnd && bytes[p] != 0) {
                image.channelNames.push_back(r.text(p));
                image.pixelTypes.push_back(r.i32(p));
                p += 16;
            }
        } else if (name == "compression" && size >= 1) {
            image.compression = bytes[value];
        } else if (name == "dataWindow") {
            for (int k = 0; k < 4; ++k) window[k] = r.i32(value + 4 * static_cast<std::uint64_t>(k));
        }
        // Continues from the declared size, so unknown attributes are passed over and the reads
        // inside a value cannot shift the walk.
        at = valueEnd;
    }

    // Sizes in 64 bits: a window whose maximum lies below its minimum, or wider than
    // 32 bits, is not a picture.
    const std::int64_t width64 = static_cast<std::int64_t>(window[2]) - window[0] + 1;
    // Both window ends are inclusive: rows -5 to 10 make 16.
    const std::int64_t height64 = static_cast<std::int64_t>(window[3]) - window[1] + 1;
    if (image.compression != kExrCompressionNone && image.compression != kExrCompressionZips &&
        image.compression != kExrCompressionZip)
        throw std::runtime_error("EXR compression not supported by this reader");
    if (width64 < 1 || height64 < 1 || width64 > 0xFFFFFFFFll || height64 > 0xFFFFFFFFll) truncated();
    image.width = static_cast<std::uint32_t>(width64);
    image.height = static_cast<std::uint32_t>(height64);

    const std::uint32_t linesPerChunk = image.compression == kExrCompressionZip ? 16 : 1;
    // Rounded up for a short last chunk: 50 lines at 16 per chunk make 4 chunks.
    const std::uint64_t chunkCount = (static_cast<std::uint64_t>(image.height) + linesPerChunk - 1) / linesPerChunk;
    std::uint64_t bytesPerLine = 0;
    for (std::int32_t type : image.pixelTypes) bytesPerLine += static_cast<std::uint64_t>(image.width) * (type == kExrPixelHalf ? 2 : 4);
    // Check what the header promises against what the file can hold before any plane exists.
    if (chunkCount > (bytes.size() - at) / 8) truncated();
    // Dividing avoids the product of height and line size, which could wrap in 64 bits. A header
    // without channels has zero bytes per line and must skip the division.
    if (bytesPerLine > 0 && image.height > kMaxDeflateRatio * bytes.size() / bytesPerLine) truncated();

    const std::size_t planeSize = static_cast<std::size_t>(image.width) * image.height;
    image.planes.resize(image.channelNames.size());
    for (std::vector<float>& plane : image.planes) plane.assign(planeSize, 0.0f);

    std::vector<std::uint8_t> decoded, work;
    for (std::uint64_t i = 0; i < chunkCount; ++i) {
        const std::uint64_t offset = r.u64(at + 8 * i);
        if (offset > bytes.size() || bytes.size() - offset < 8) truncated();
        // Chunks carry the absolute line number, so the window's first row is subtracted. Rows are
        // placed by this number, which lets chunks be stored in any order.
        const std::int64_t r0 = static_cast<std::int64_t>(r.i32(offset)) - window[1];
        const std::uint32_t dataSize = r.u32(offset + 4);
        if (r0 < 0 || r0 >= static_cast<std::int64_t>(image.height))
            throw std::runtime_error("EXR chunk lies outside the data window");
        const std::uint32_t rows = static_cast<std::uint32_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(image.height) - r0, linesPerChunk));
        // The last chunk may hold fewer rows, and the comparison below depends on its exact size.
        const std::uint64_t expected = bytesPerLine * rows;
        const std::uint8_t* raw;
        // A chunk is compressed only if it is smaller than its samples; a writer stores the plain
        // bytes when compression gains nothing, and those skip the predictor as well.
        if (dataSize < expected) {
            if (bytes.size() - offset - 8 < dataSize) truncated();
            decoded = zlibDecompress(bytes.data() + offset + 8, dataSize, static_cast<std::size_t>(expected));
            work.resize(decoded.size());
            // Undoes the deltas inside `decoded` itself, then interleaves the two halves into
            // `work`.
            exr_detail::unpredictAndRestore(decoded.data(), decoded.size(), work.data());
            raw = work.data();
        } else {
            if (bytes.size() - offset - 8 < expected) truncated();
            raw = bytes.data() + offset + 8;
        }
        // Lines, then channels in header order, then pixels.
        for (std::uint32_t row = 0; row < rows; ++row) {
            for (std::size_t c = 0; c < image.planes.size(); ++c) {
                float* dst = image.planes[c].data() + (static_cast<std::size_t>(r0) + row) * image.width;
                if (image.pixelTypes[c] == kExrPixelHalf) {
                    for (std::uint32_t x = 0; x < image.width; ++x, raw += 2)
                        dst[x] = halfToFloat(static_cast<std::uint16_t>(raw[0] | (raw[1] << 8)));
                } else {
                    // Copies the bits without conversion, so floats stay exact and UINT samples
                    // keep their bit pattern.
                    for (std::uint32_t x = 0; x < image.width; ++x, raw += 4) std::memcpy(&dst[x], raw, 4);
                }
            }
        }
    }
    return image;
}
