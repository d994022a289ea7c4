#include "package/zip_format.h"

#include <array>
#include <chrono>
#include <ctime>

namespace k4pkg {
namespace {

// Eight tables: table[k][b] is the CRC of byte b followed by k zero bytes, so that eight
// bytes are folded in per step (slicing by eight).
using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;

CrcTables makeCrcTables() {
    CrcTables table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[0][i] = c;
    }
    for (std::uint32_t i = 0; i < 256; ++i)
        for (int k = 1; k < 8; ++k) table[k][i] = (table[k - 1][i] >> 8) ^ table[0][table[k - 1][i] & 0xFF];
    return table;
}

}  // namespace

FileTime fileTimeNow() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100;
    return kUnixEpochAsFileTime + static_cast<FileTime>(ticks);
}

std::uint32_t crc32Update(std::uint32_t crc, const void* data, size_t size) {
    static const CrcTables t = makeCrcTables();
    const auto* p = static_cast<const unsigned char*>(data);
    crc = ~crc;
    for (; size >= 8; size -= 8, p += 8) {
        const std::uint32_t low = crc ^ (static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
        crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^ t[3][p[4]] ^
              t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    }
    for (; size > 0; --size, ++p) crc = t[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

DosDateTime dosDateTime(FileTime time) {
    std::time_t seconds = time >= kUnixEpochAsFileTime
                              ? static_cast<std::time_t>((time - kUnixEpochAsFileTime) / 10000000ull)
                              : 0;
    std::tm local{};
    localtime_r(&seconds, &local);
    int year = local.tm_year + 1900;
    DosDateTime out;
    if (year < 1980) {
        out.date = static_cast<std::uint16_t>((0 << 9) | (1 << 5) | 1);
        return out;
    }
    if (year > 2107) {
        out.date = static_cast<std::uint16_t>((127 << 9) | (12 << 5) | 31);
        out.time = static_cast<std::uint16_t>((23 << 11) | (59 << 5) | 29);
        return out;
    }
    out.date = static_cast<std::uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    out.time = static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
    return out;
}

}  // namespace k4pkg
