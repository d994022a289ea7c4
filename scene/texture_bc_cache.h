#pragma once
// The block-compressed texture cache materials.k4bc: its records, the validating reader,
// the stale check against the source files and the positioned reads the upload and the
// texture compressor share. No GPU code here.
//
// File layout (little-endian): a 32-byte header, the array table (96 bytes per array), one
// layer table per array (24 bytes per layer), then the layer data (every mip of a layer,
// mip 0 first, 4 x 4 blocks row-major).

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace texture_bc {

inline constexpr std::uint32_t kHeaderBytes = 32;
inline constexpr std::uint32_t kArrayEntryBytes = 96;
inline constexpr std::uint32_t kLayerEntryBytes = 24;
inline constexpr std::uint32_t kMaxArrays = 8;
inline constexpr std::uint32_t kMaxLayers = 65535;
// Every read of the cache is split into positioned reads of at most this many bytes.
inline constexpr std::uint64_t kMaxReadBytes = 64ull << 20;

// Block formats (DXGI codes) and the array kinds.
inline constexpr std::uint32_t kFormatMixed = 0;
inline constexpr std::uint32_t kFormatBc1 = 71;
inline constexpr std::uint32_t kFormatBc3 = 77;
inline constexpr std::uint32_t kFormatBc4 = 80;
inline constexpr std::uint32_t kFormatBc5 = 83;
inline constexpr std::uint32_t kKindAlbedo = 1;
inline constexpr std::uint32_t kKindSurfaceBc3 = 2;
inline constexpr std::uint32_t kKindSurfaceBc5 = 3;
inline constexpr std::uint32_t kKindRoughness = 4;
// Layer flags: the punch-through BC1 layer that must stay BC1, and the byte the streamer reads.
inline constexpr std::uint32_t kLayerPunchThrough = 4;
inline constexpr std::uint32_t kLayerStreamerBit = 1;

struct Header {
    char magic[4] = {};
    std::uint32_t version = 0;
    std::uint32_t arrayCount = 0;
    std::uint32_t dataStart = 0;
    std::uint64_t fileSize = 0;
    std::uint64_t reserved = 0;
};
static_assert(sizeof(Header) == kHeaderBytes);

struct ArrayEntry {
    std::uint32_t kind = 0;
    std::uint32_t format = 0;
    std::uint32_t size = 0;
    std::uint32_t layerCount = 0;
    std::uint32_t mipCount = 0;
    std::uint32_t encodingMode = 0;
    std::uint64_t layerTableOffset = 0;
    std::uint64_t dataBytes = 0;
    std::uint64_t contentKey = 0;
    std::uint64_t sourceSize = 0;
    std::uint64_t sourceTime = 0;  // FILETIME: 100 ns units since 1601-01-01 UTC
    std::uint8_t sourceHeader[16] = {};
    std::uint32_t faceChecksum = 0;
    std::uint8_t reserved[12] = {};
};
static_assert(sizeof(ArrayEntry) == kArrayEntryBytes);

struct LayerEntry {
    std::uint64_t dataOffset = 0;
    std::uint32_t dataSize = 0;
    std::uint32_t format = 0;
    std::uint32_t flags = 0;
    std::uint32_t encodingMode = 0;
};
static_assert(sizeof(LayerEntry) == kLayerEntryBytes);

// A file opened for positioned reads; closed when the handle goes out of scope.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : fd_(fd) {}
    FileHandle(FileHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle();

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Bytes in the file; throws "texture_bc: short read" when it cannot be queried.
    std::uint64_t size() const;

private:
    int fd_ = -1;
};

// Opens an existing file for reading with a sequential-scan hint, or throws
// "texture_bc: cannot open <path>".
FileHandle openForRead(const std::filesystem::path& path);
// Exactly `count` bytes at `offset`, in positioned reads of at most kMaxReadBytes, or
// throws "texture_bc: short read".
void readExact(const FileHandle& file, std::uint64_t offset, void* buffer, std::uint64_t count);

// Bytes of one 4 x 4 block of a format: 8 for BC1 and BC4, 16 for BC3 and BC5, 0 otherwise.
std::uint32_t blockBytes(std::uint32_t format);
// Blocks per row (and per column) of mip `mip` of a layer of side `size`.
std::uint32_t blocksPerRow(std::uint32_t size, std::uint32_t mip);
// Bytes of mips 0 .. mips - 1 of one layer with `blockSize`-byte blocks (64-bit arithmetic).
std::uint64_t layerDataBytes(std::uint32_t size, std::uint32_t mips, std::uint32_t blockSize);

// A last-write time as a FILETIME: (seconds + 11,644,473,600) x 10^7 + nanoseconds / 100.
std::uint64_t fileTimeFromUnix(std::int64_t seconds, std::int64_t nanoseconds);

struct CacheFile {
    std::filesystem::path path;
    Header header;
    std::vector<ArrayEntry> arrays;
    std::vector<std::vector<LayerEntry>> layers;  // per array entry, same order

    // Empty when every array's source still matches the scene folder, else the first
    // reason ("missing materials.bin", "materials.bin size changed" ...). Throws only when
    // a source exists but cannot be opened or read, or when the existence test fails.
    std::string checkStale(const std::filesystem::path& folder) const;
    // Index of the first array entry of a kind, or -1.
    int findArray(std::uint32_t kind) const;
    // How many layers of an array carry a format code (0 for an unknown array).
    std::uint32_t countLayersOfFormat(int arrayIndex, std::uint32_t format) const;
};

// Reads and validates a cache; the file is closed before returning, also on failure.
// Throws one of the "texture_bc: ..." sentences.
CacheFile readCacheFile(const std::filesystem::path& path);

}  // namespace texture_bc
