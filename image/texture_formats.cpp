/*
 * Describes the texture formats through one table indexed by format number, and derives from it
 * the mip sizes by which the encoder lays out its buffer. It also decides when two encode requests
 * count as equal. Mip sets are moved here too; their data pointer leads either into their own
 * buffer or into a file mapping, which is released when the mapping object is destroyed.
 */
#include "image/texture_formats.h"

#include <algorithm>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace texsvc {

namespace {

struct FormatInfo {
    const char* name;
    std::uint32_t dxgi;
    std::uint32_t unitBytes;
    bool block;
    bool srgb;
};

// A row's position is its format number, and the bits of kFits count by the same numbers, so rows
// must not be reordered. Row 0 also answers for unknown numbers, with a unit size of 0.
constexpr FormatInfo kFormats[10] = {
    {"?", 0, 0, false, false},
    {"bc1-srgb", 72, 8, true, true},
    {"bc3-srgb", 78, 16, true, true},
    {"bc5", 83, 16, true, false},
    {"bc4", 80, 8, true, false},
    {"r8", 61, 1, false, false},
    {"r16", 56, 2, false, false},
    {"rgba8", 28, 4, false, false},
    {"rgba8-srgb", 29, 4, false, true},
    {"rgba16f", 10, 8, false, false},
};

const FormatInfo& info(std::uint8_t format) { return kFormats[format <= 9 ? format : 0]; }

constexpr const char* kUseNames[6] = {"albedo", "albedo-alpha", "normal", "grey", "reflection", "hdr"};

// Bit f set when format f may serve the use.
constexpr std::uint16_t kFits[6] = {
    (1 << 1) | (1 << 2) | (1 << 8),
    (1 << 2) | (1 << 8),
    (1 << 3) | (1 << 7),
    (1 << 4) | (1 << 5) | (1 << 6),
    (1 << 1) | (1 << 4) | (1 << 5) | (1 << 6) | (1 << 7) | (1 << 8),
    (1 << 9),
};

}  // namespace

const char* formatName(std::uint8_t format) { return info(format).name; }
const char* useName(std::uint8_t use) { return use <= 5 ? kUseNames[use] : "?"; }
// The ranges are tested before the index and the shift. Use 3 has bits 4 to 6, so format 5 passes
// and format 7 does not.
bool formatFitsUse(std::uint8_t use, std::uint8_t format) { return use <= 5 && format <= 9 && ((kFits[use] >> format) & 1); }
std::uint32_t dxgiFormatOf(std::uint8_t format) { return info(format).dxgi; }
std::uint32_t bytesPerUnit(std::uint8_t format) { return info(format).unitBytes; }
bool isBlockFormat(std::uint8_t format) { return info(format).block; }
bool isSrgbFormat(std::uint8_t format) { return info(format).srgb; }

std::uint32_t mipLevelCount(std::uint32_t width, std::uint32_t height) {
    std::uint32_t side = width > height ? width : height;
    std::uint32_t levels = 1;
    while (side > 1) {
        side >>= 1;
        ++levels;
    }
    return levels;
}

std::uint64_t mipLevelBytes(std::uint8_t format, std::uint32_t width, std::uint32_t height, std::uint32_t level) {
    // Shifting a 32-bit value by 32 or more is undefined, hence the test. For bc3-srgb at 10 × 6,
    // level 1 is 5 × 3 texels, or 2 × 1 blocks of 16 bytes: 32 in all.
    const std::uint64_t lw = level >= 32 ? 1 : std::max<std::uint64_t>(1, width >> level);
    const std::uint64_t lh = level >= 32 ? 1 : std::max<std::uint64_t>(1, height >> level);
    if (isBlockFormat(format)) return ((lw + 3) / 4) * ((lh + 3) / 4) * bytesPerUnit(format);
    return lw * lh * bytesPerUnit(format);
}

std::uint64_t mipRowBytes(std::uint8_t format, std::uint32_t width, std::uint32_t level) {
    const std::uint64_t lw = level >= 32 ? 1 : std::max<std::uint64_t>(1, width >> level);
    // One row of blocks, which covers four rows of texels.
    if (isBlockFormat(format)) return ((lw + 3) / 4) * bytesPerUnit(format);
    return lw * bytesPerUnit(format);
}

bool sameEncodeRequest(const EncodeRequest& a, const EncodeRequest& b) {
    if (a.sourceDigest != b.sourceDigest) return false;
    if (a.transfer != b.transfer) return false;
    // NaN equals nothing, so under the gamma curve a request with a NaN gamma does not even match
    // itself.
    if (a.transfer == kTransferGamma && !(a.gamma == b.gamma)) return false;
    return a.use == b.use && a.format == b.format && a.maxSize == b.maxSize && a.channel == b.channel;
}

Mapping::~Mapping() {
    if (view) munmap(const_cast<void*>(view), static_cast<std::size_t>(length));
    if (fd >= 0) ::close(fd);
}

MipSet::MipSet(MipSet&& other) noexcept { *this = std::move(other); }

MipSet& MipSet::operator=(MipSet&& other) noexcept {
    // Without this test a self-move would end with base set to null.
    if (this == &other) return *this;
    request = other.request;
    width = other.width;
    height = other.height;
    mipCount = other.mipCount;
    flags = other.flags;
    mean = other.mean;
    levelOffsets = std::move(other.levelOffsets);
    levelSizes = std::move(other.levelSizes);
    // A moved vector keeps its buffer, so `base` stays valid for an encoded set.
    bytes = std::move(other.bytes);
    // Copied rather than taken from bytes.data(), because a set read from a file points into its
    // mapping.
    base = other.base;
    mapping = std::move(other.mapping);
    fileSize = other.fileSize;
    other.base = nullptr;
    return *this;
}

}  // namespace texsvc
