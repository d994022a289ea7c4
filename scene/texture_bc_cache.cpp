/*
 * Parses and validates a block-compressed texture cache, and tests whether its sources have
 * changed since it was made. readCacheFile works from the outside in, from header to array table
 * to layer tables, and checks a count or offset before it sizes a buffer or steers a read. Reads
 * go through a FileHandle and readExact, which fills the whole buffer or throws. Layer data is
 * only range-checked, not loaded. checkStale later compares the source files' size, header and
 * time with what the array entries recorded.
 */
#include "scene/texture_bc_cache.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace texture_bc {
namespace {

[[noreturn]] void shortRead() { throw std::runtime_error("texture_bc: short read"); }

bool powerOfTwo(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

std::uint32_t log2Of(std::uint32_t v) {
    std::uint32_t n = 0;
    while (v > 1) {
        v >>= 1;
        ++n;
    }
    return n;
}

// A layer's format must be a block format, equal to the array's, or BC1 or BC3 in a mixed array.
bool layerFormatAllowed(std::uint32_t array, std::uint32_t layer) {
    // Also turns away a layer marked kFormatMixed, since that value has no block size.
    if (blockBytes(layer) == 0) return false;
    if (array == kFormatMixed) return layer == kFormatBc1 || layer == kFormatBc3;
    return layer == array;
}

// "offset + bytes <= file size" without a 64-bit wrap.
bool fitsInFile(std::uint64_t offset, std::uint64_t bytes, std::uint64_t fileSize) {
    return offset <= fileSize && bytes <= fileSize - offset;
}

}  // namespace

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    // Without this test a self-move would close the descriptor and lose it.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

FileHandle::~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
}

std::uint64_t FileHandle::size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) shortRead();
    return static_cast<std::uint64_t>(st.st_size);
}

FileHandle openForRead(const std::filesystem::path& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw std::runtime_error("texture_bc: cannot open " + path.string());
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return FileHandle(fd);
}

void readExact(const FileHandle& file, std::uint64_t offset, void* buffer, std::uint64_t count) {
    auto* out = static_cast<std::uint8_t*>(buffer);
    while (count > 0) {
        const std::size_t ask = static_cast<std::size_t>(std::min(count, kMaxReadBytes));
        // off_t is signed, so the end of the piece has to stay within INT64_MAX before the cast
        // below.
        if (offset > static_cast<std::uint64_t>(INT64_MAX) - ask) shortRead();
        ssize_t got;
        do {
            got = ::pread(file.fd(), out, ask, static_cast<off_t>(offset));
        } while (got < 0 && errno == EINTR);
        // A partial read counts as failure and is not resumed; at the end of the file it means the
        // range was not all there.
        if (got < 0 || static_cast<std::size_t>(got) != ask) shortRead();
        out += ask;
        offset += ask;
        count -= ask;
    }
}

std::uint32_t blockBytes(std::uint32_t format) {
    switch (format) {
    case kFormatBc1:
    case kFormatBc4: return 8;
    case kFormatBc3:
    case kFormatBc5: return 16;
    default: return 0;
    }
}

std::uint32_t blocksPerRow(std::uint32_t size, std::uint32_t mip) {
    // Shifting a 32-bit value by 32 or more is undefined, so such mips are taken as side 1. Sides
    // below 4 still fill one block: side 8 gives 2 blocks per row, side 2 gives 1.
    const std::uint32_t side = mip >= 32 ? 1u : std::max(1u, size >> mip);
    return std::max(1u, (side + 3) / 4);
}

std::uint64_t layerDataBytes(std::uint32_t size, std::uint32_t mips, std::uint32_t blockSize) {
    std::uint64_t total = 0;
    // For side 8, four mips and 8-byte blocks this adds 4 + 1 + 1 + 1 blocks, so 56 bytes.
    for (std::uint32_t m = 0; m < mips; ++m) {
        const std::uint64_t blocks = blocksPerRow(size, m);
        total += blocks * blocks * blockSize;
    }
    return total;
}

std::uint64_t fileTimeFromUnix(std::int64_t seconds, std::int64_t nanoseconds) {
    // Seconds are moved to the 1601 epoch while still signed, so times before 1970 work. 1 s and
    // 250 ns give 116444736010000002, the last 50 ns being dropped.
    return static_cast<std::uint64_t>(seconds + 11644473600ll) * 10000000ull + static_cast<std::uint64_t>(nanoseconds) / 100;
}

CacheFile readCacheFile(const std::filesystem::path& path) {
    CacheFile cache;
    cache.path = path;
    const FileHandle file = openForRead(path);
    const std::uint64_t fileSize = file.size();
    if (fileSize < kHeaderBytes) throw std::runtime_error("texture_bc: truncated cache");

    readExact(file, 0, &cache.header, kHeaderBytes);
    const Header& h = cache.header;
    // The stored size must equal the real one, which catches a file cut off while being written or
    // copied.
    if (std::memcmp(h.magic, "K4BC", 4) != 0 || h.version != 1 || h.arrayCount < 1 || h.arrayCount > kMaxArrays ||
        h.fileSize != fileSize)
        throw std::runtime_error("texture_bc: not a K4BC v1 cache or incomplete file");

    cache.arrays.resize(h.arrayCount);
    readExact(file, kHeaderBytes, cache.arrays.data(), std::uint64_t(kArrayEntryBytes) * h.arrayCount);
    cache.layers.resize(h.arrayCount);
    for (std::size_t a = 0; a < cache.arrays.size(); ++a) {
        const ArrayEntry& e = cache.arrays[a];
        // Side 1024 needs exactly 11 mips, down to 1 x 1. The table range is checked here so that
        // the resize and read below stay bounded.
        if (e.size < 4 || !powerOfTwo(e.size) || e.layerCount < 1 || e.layerCount > kMaxLayers ||
            e.mipCount != log2Of(e.size) + 1 ||
            !fitsInFile(e.layerTableOffset, std::uint64_t(kLayerEntryBytes) * e.layerCount, fileSize))
            throw std::runtime_error("texture_bc: invalid array header");
        std::vector<LayerEntry>& layers = cache.layers[a];
        layers.resize(e.layerCount);
        readExact(file, e.layerTableOffset, layers.data(), std::uint64_t(kLayerEntryBytes) * e.layerCount);
        for (const LayerEntry& l : layers) {
            // The expected size is 64-bit, so a layer too large for the 32-bit dataSize field is
            // refused, not matched after wrapping.
            if (!layerFormatAllowed(e.format, l.format) ||
                l.dataSize != layerDataBytes(e.size, e.mipCount, blockBytes(l.format)) ||
                !fitsInFile(l.dataOffset, l.dataSize, fileSize))
                throw std::runtime_error("texture_bc: invalid layer entry");
        }
    }
    return cache;
}

std::string CacheFile::checkStale(const std::filesystem::path& folder) const {
    for (const ArrayEntry& e : arrays) {
        const char* name = e.kind == kKindAlbedo ? "materials.bin" : "surface-maps.bin";
        const std::filesystem::path source = folder / name;
        std::error_code ec;
        const bool present = std::filesystem::exists(source, ec);
        if (ec) throw std::runtime_error("texture_bc: cannot open " + source.string());
        if (!present) return std::string("missing ") + name;

        const FileHandle file = openForRead(source);
        std::uint8_t head[16];
        readExact(file, 0, head, sizeof head);
        // Queried through the open descriptor, so size and time belong to the same file as the
        // header just read.
        struct stat st {};
        if (::fstat(file.fd(), &st) != 0) shortRead();

        // A source whose RGBA8 payload was removed after compression keeps its header and
        // 16-byte records only, and is smaller than it was.
        const std::uint64_t current = static_cast<std::uint64_t>(st.st_size);
        if (current != e.sourceSize) {
            std::uint32_t records;
            std::memcpy(&records, head + (e.kind == kKindAlbedo ? 4 : 8), 4);
            // Ten records make 176 bytes. A stripped source passes only if it is smaller than the
            // recorded one, and it must still match the header and time below.
            const std::uint64_t stripped = 16 + 16ull * records;
            if (current != stripped || stripped >= e.sourceSize) return std::string(name) + " size changed";
        }
        if (std::memcmp(head, e.sourceHeader, 16) != 0) return std::string(name) + " header changed";
        if (fileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec) != e.sourceTime)
            return std::string(name) + " modified after compression";
    }
    return {};
}

int CacheFile::findArray(std::uint32_t kind) const {
    for (std::size_t i = 0; i < arrays.size(); ++i)
        if (arrays[i].kind == kind) return static_cast<int>(i);
    return -1;
}

std::uint32_t CacheFile::countLayersOfFormat(int arrayIndex, std::uint32_t format) const {
    // Accepts the -1 that findArray returns for an absent kind.
    if (arrayIndex < 0 || static_cast<std::size_t>(arrayIndex) >= layers.size()) return 0;
    std::uint32_t n = 0;
    for (const LayerEntry& l : layers[static_cast<std::size_t>(arrayIndex)]) n += l.format == format;
    return n;
}

}  // namespace texture_bc
