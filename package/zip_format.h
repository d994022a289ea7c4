/*
 * The put functions append integers to a string low byte first, and the read functions rebuild
 * them from raw bytes with shifts, so the result does not depend on the host's byte order or on
 * alignment. The read functions check no length: the caller must have 2, 4 or 8 bytes at the
 * pointer. CRCs start at 0 and can be continued piece by piece.
 */
#pragma once
// Constants and small codecs of the ZIP container: signatures, little-endian fields,
// CRC-32, FILETIME and DOS date/time.

#include <cstdint>
#include <string>
#include <string_view>

namespace k4pkg {

// Written low byte first, this becomes the bytes 50 4B 03 04, which begin with "PK".
constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kEndOfDirectorySignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint16_t kZip64ExtraTag = 0x0001;
constexpr std::uint16_t kUtf8NameFlag = 0x0800;
// Sizes of the fixed parts only; names, extra fields and comments follow them and vary in length.
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kEndOfDirectorySize = 22;
constexpr size_t kZip64EndSize = 56;
constexpr size_t kZip64LocatorSize = 20;
// A size or offset field holding this value refers to the ZIP64 record, so a real value of
// 0xFFFFFFFF needs ZIP64 too.
constexpr std::uint32_t kZip64Marker32 = 0xFFFFFFFFu;
constexpr std::uint16_t kZip64Marker16 = 0xFFFF;

// FILETIME: 100-nanosecond ticks since 1601-01-01 UTC.
using FileTime = std::uint64_t;
// 11644473600 seconds from 1601 to 1970, times 10000000 ticks.
constexpr FileTime kUnixEpochAsFileTime = 116444736000000000ull;

FileTime fileTimeNow();

std::uint32_t crc32Update(std::uint32_t crc, const void* data, size_t size);
// Continues `crc` over `count` zero bytes without reading them.
std::uint32_t crc32UpdateZeros(std::uint32_t crc, std::uint64_t count);
inline std::uint32_t crc32(std::string_view bytes) { return crc32Update(0, bytes.data(), bytes.size()); }

// The default date of 0 has month 0 and day 0, so it is no calendar day until dosDateTime fills
// it.
struct DosDateTime {
    std::uint16_t time = 0;
    std::uint16_t date = 0;
};
// The local DOS date and time of a FILETIME; a time outside 1980 .. 2107 gives 1980-01-01 00:00.
DosDateTime dosDateTime(FileTime time);

inline std::uint16_t readU16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t readU32(const unsigned char* p) {
    // Each byte is widened before shifting; as an int, a top byte of 0x80 or more would reach the
    // sign bit.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t readU64(const unsigned char* p) {
    return static_cast<std::uint64_t>(readU32(p)) | (static_cast<std::uint64_t>(readU32(p + 4)) << 32);
}
inline void putU16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}
inline void putU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
inline void putU64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace k4pkg
