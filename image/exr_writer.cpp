/*
 * Writes a scanline OpenEXR file from the caller's float samples. The arguments are checked and
 * the header is built in memory before the file is opened. A zeroed offset table then reserves its
 * place, and each chunk is converted, optionally compressed and appended while its offset is
 * noted. Last of all the finished table is written over the reserved space, so an interrupted
 * write leaves zero offsets behind.
 */
#include "image/exr.h"

#include "image/half_float.h"
#include "image/zlib_codec.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace {

constexpr std::uint32_t kMagic = 20000630;
constexpr std::uint32_t kVersion = 2;
// Set in the version field when a channel or attribute name is longer than 31 bytes.
constexpr std::uint32_t kLongNamesFlag = 0x400;
constexpr std::size_t kShortNameLimit = 31;
// The largest finite half value; clamping to it keeps big samples from turning into infinity.
constexpr float kHalfMax = 65504.0f;

// Shifts out the lowest byte first, so the result does not depend on the host's byte order.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void putFloat(std::vector<std::uint8_t>& out, float f) {
    std::uint32_t b;
    std::memcpy(&b, &f, 4);
    put32(out, b);
}
void putText(std::vector<std::uint8_t>& out, const std::string& s) { out.insert(out.end(), s.begin(), s.end()); }

// Writes everything but the value. The caller must append exactly `size` bytes next, because
// readers find the following attribute by that count.
void beginAttribute(std::vector<std::uint8_t>& out, const std::string& name, const char* type, std::uint32_t size) {
    putText(out, name);
    out.push_back(0);
    putText(out, type);
    out.push_back(0);
    put32(out, size);
}

// Owns the file descriptor and counts the bytes written, which gives chunk offsets without asking
// the system.
class FileOut {
public:
    explicit FileOut(const std::filesystem::path& path) {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd_ < 0) throw std::runtime_error("Cannot open EXR output");
    }
    ~FileOut() {
        // Covers the exception paths, where a close error has nowhere to go; a successful write
        // ends through close().
        if (fd_ >= 0) ::close(fd_);
    }
    void write(const std::uint8_t* data, std::size_t n) {
        // The system may accept only part of the data, so the loop continues with the rest.
        while (n > 0) {
            ssize_t w = ::write(fd_, data, n);
            if (w < 0 && errno == EINTR) continue;
            // A write that returns zero sets no error code, so it is reported as EIO instead of
            // looping forever.
            if (w <= 0) throw std::system_error(w < 0 ? errno : EIO, std::generic_category(), "EXR write failed");
            data += w;
            n -= static_cast<std::size_t>(w);
            position_ += static_cast<std::uint64_t>(w);
        }
    }
    // The byte count still grows here although the file offset has moved back, so position() no
    // longer gives the place in the file after this call. Use it after the last sequential write.
    void writeAt(std::uint64_t offset, const std::uint8_t* data, std::size_t n) {
        if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) throw std::runtime_error("EXR write failed");
        write(data, n);
    }
    void close() {
        int fd = fd_;
        // Cleared before closing, so the destructor does not close the descriptor again if this
        // throws.
        fd_ = -1;
        if (::close(fd) != 0) throw std::system_error(errno, std::generic_category(), "EXR write failed");
    }
    std::uint64_t position() const { return position_; }

private:
    int fd_ = -1;
    std::uint64_t position_ = 0;
};

}  // namespace

namespace exr_detail {

void reorderAndPredict(const std::uint8_t* raw, std::size_t n, std::uint8_t* t) {
    // With an odd count the even-indexed half has the extra byte: 5 bytes split into 3 and 2.
    const std::size_t half = (n + 1) / 2;
    for (std::size_t k = 0; k < half; ++k) t[k] = raw[2 * k];
    for (std::size_t k = 0; 2 * k + 1 < n; ++k) t[half + k] = raw[2 * k + 1];
    // Runs from the end so that each predecessor is still unchanged. Bytes 10, 20, 12, 22 are
    // reordered to 10, 12, 20, 22 and become 10, 130, 136, 130.
    for (std::size_t i = n; i-- > 1;) t[i] = static_cast<std::uint8_t>(t[i] - t[i - 1] + 128);
}

void unpredictAndRestore(std::uint8_t* t, std::size_t n, std::uint8_t* raw) {
    // Runs forward, since each byte needs its predecessor already restored.
    for (std::size_t i = 1; i < n; ++i) t[i] = static_cast<std::uint8_t>(t[i] + t[i - 1] - 128);
    const std::size_t half = (n + 1) / 2;
    for (std::size_t k = 0; k < half; ++k) raw[2 * k] = t[k];
    for (std::size_t k = 0; 2 * k + 1 < n; ++k) raw[2 * k + 1] = t[half + k];
}

}  // namespace exr_detail

void writeExr(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
              std::vector<ExrChannel> channels, bool halfFloat, std::uint32_t compression,
              const std::vector<ExrAttribute>& attributes) {
    if (width < 1 || width > 65535 || height < 1 || height > 65535) throw std::runtime_error("EXR size out of range");
    if (channels.empty() || channels.size() > 1024) throw std::runtime_error("EXR needs 1..1024 channels");
    // The channel list and the samples in each line must use the same order, and sorting once here
    // serves both. It also puts equal names side by side for the duplicate check.
    std::stable_sort(channels.begin(), channels.end(),
                     [](const ExrChannel& a, const ExrChannel& b) { return a.name < b.name; });
    bool longNames = false;
    for (std::size_t i = 0; i < channels.size(); ++i) {
        const ExrChannel& c = channels[i];
        if (c.name.empty() || c.name.size() > 255 || !c.data || c.stride == 0)
            throw std::runtime_error("Invalid EXR channel");
        if (i > 0 && c.name == channels[i - 1].name) throw std::runtime_error("Duplicate EXR channel " + c.name);
        longNames |= c.name.size() > kShortNameLimit;
    }
    for (const ExrAttribute& a : attributes) longNames |= a.name.size() > kShortNameLimit;
    auto isHalf = [&](const ExrChannel& c) { return halfFloat && !c.rawFloat; };

    // Header, built whole in memory.
    std::vector<std::uint8_t> header;
    put32(header, kMagic);
    put32(header, longNames ? (kVersion | kLongNamesFlag) : kVersion);
    // Starts at 1 for the closing zero byte. Each channel adds its name, a NUL and 16 bytes, so
    // three one-letter channels make 55.
    std::uint32_t listSize = 1;
    for (const ExrChannel& c : channels) listSize += static_cast<std::uint32_t>(c.name.size()) + 17;
    beginAttribute(header, "channels", "chlist", listSize);
    for (const ExrChannel& c : channels) {
        putText(header, c.name);
        header.push_back(0);
        put32(header, static_cast<std::uint32_t>(isHalf(c) ? 1 : 2));
        header.insert(header.end(), {0, 0, 0, 0});  // pLinear and reserved
        // These two values are the horizontal and vertical sampling, one sample per pixel.
        put32(header, 1);
        put32(header, 1);
    }
    header.push_back(0);
    beginAttribute(header, "compression", "compression", 1);
    header.push_back(static_cast<std::uint8_t>(compression));
    // Both windows cover the whole picture from the origin; the maximum is inclusive, hence the
    // minus one.
    for (const char* window : {"dataWindow", "displayWindow"}) {
        beginAttribute(header, window, "box2i", 16);
        put32(header, 0);
        put32(header, 0);
        put32(header, width - 1);
        put32(header, height - 1);
    }
    beginAttribute(header, "lineOrder", "lineOrder", 1);
    header.push_back(0);
    beginAttribute(header, "pixelAspectRatio", "float", 4);
    putFloat(header, 1.0f);
    beginAttribute(header, "screenWindowCenter", "v2f", 8);
    putFloat(header, 0.0f);
    putFloat(header, 0.0f);
    beginAttribute(header, "screenWindowWidth", "float", 4);
    putFloat(header, 1.0f);
    // The size must equal the length of the text appended next.
    beginAttribute(header, "software", "string", 7);
    putText(header, "Halcyte");
    for (const ExrAttribute& a : attributes) {
        if (a.name.empty() || a.name.size() > 255) throw std::runtime_error("Invalid EXR attribute name");
        beginAttribute(header, a.name, "string", static_cast<std::uint32_t>(a.value.size()));
        putText(header, a.value);
    }
    header.push_back(0);

    const std::uint32_t linesPerChunk = compression == kExrCompressionZip ? 16 : 1;
    const std::uint32_t chunkCount = (height + linesPerChunk - 1) / linesPerChunk;
    std::size_t bytesPerLine = 0;
    for (const ExrChannel& c : channels) bytesPerLine += static_cast<std::size_t>(width) * (isHalf(c) ? 2 : 4);

    // Opening truncates an existing file, so it comes after the argument checks that could still
    // throw.
    FileOut file(path);
    file.write(header.data(), header.size());
    std::vector<std::uint8_t> table(static_cast<std::size_t>(chunkCount) * 8, 0);
    file.write(table.data(), table.size());

    // Sized for a full chunk and reused for each one; the last may fill only part.
    std::vector<std::uint8_t> raw(bytesPerLine * linesPerChunk), predicted(raw.size());
    for (std::uint32_t i = 0; i < chunkCount; ++i) {
        const std::uint32_t y0 = i * linesPerChunk;
        const std::uint32_t y1 = std::min(y0 + linesPerChunk, height);
        std::uint8_t* out = raw.data();
        for (std::uint32_t y = y0; y < y1; ++y) {
            for (const ExrChannel& c : channels) {
                // The stride counts floats, so interleaved samples can be read without copying
                // them first.
                const float* src = c.data + static_cast<std::size_t>(y) * width * c.stride;
                if (isHalf(c)) {
                    for (std::uint32_t x = 0; x < width; ++x, src += c.stride, out += 2) {
                        float v = *src;
                        // Infinities become 0 along with NaN; only finite values reach the clamp.
                        v = std::isfinite(v) ? std::clamp(v, -kHalfMax, kHalfMax) : 0.0f;
                        std::uint16_t h = floatToHalf(v);
                        out[0] = static_cast<std::uint8_t>(h);
                        out[1] = static_cast<std::uint8_t>(h >> 8);
                    }
                } else {
                    for (std::uint32_t x = 0; x < width; ++x, src += c.stride, out += 4) {
                        float v = *src;
                        // Raw channels keep NaN and infinity, so bit patterns carried in floats
                        // survive.
                        if (!c.rawFloat && !std::isfinite(v)) v = 0.0f;
                        std::memcpy(out, &v, 4);  // little-endian host
                    }
                }
            }
        }
        const std::size_t n = static_cast<std::size_t>(out - raw.data());
        const std::uint8_t* stored = raw.data();
        std::size_t storedSize = n;
        std::vector<std::uint8_t> compressed;
        if (compression == kExrCompressionZips || compression == kExrCompressionZip) {
            exr_detail::reorderAndPredict(raw.data(), n, predicted.data());
            compressed = zlibCompress(predicted.data(), n);
            // Plain bytes are kept unless compression really saves space. The stored size is the
            // sole sign of which form was used, so an equal size must mean plain.
            if (compressed.size() < n) {
                stored = compressed.data();
                storedSize = compressed.size();
            }
        }
        // Taken before the chunk header is written, because table entries point at that header and
        // not at the samples.
        const std::uint64_t offset = file.position();
        for (int b = 0; b < 8; ++b) table[static_cast<std::size_t>(i) * 8 + b] = static_cast<std::uint8_t>(offset >> (8 * b));
        std::uint8_t chunkHeader[8];
        for (int b = 0; b < 4; ++b) {
            chunkHeader[b] = static_cast<std::uint8_t>(y0 >> (8 * b));
            chunkHeader[4 + b] = static_cast<std::uint8_t>(storedSize >> (8 * b));
        }
        file.write(chunkHeader, 8);
        file.write(stored, storedSize);
    }
    // The table lies directly behind the header, so the header's size is its offset.
    file.writeAt(header.size(), table.data(), table.size());
    // Closed explicitly so that an error reported only at close still reaches the caller.
    file.close();
}
