/*
 * Turns clock readings into FILETIME ticks and those into packed DOS fields, and passes the CRC
 * work on to crc32_ieee.
 */
#include "package/zip_format.h"

#include "platform/os/crc32.h"

#include <chrono>
#include <ctime>

namespace k4pkg {

FileTime fileTimeNow() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100;
    return kUnixEpochAsFileTime + static_cast<FileTime>(ticks);
}

std::uint32_t crc32Update(std::uint32_t crc, const void* data, size_t size) {
    return crc32_ieee::update(crc, data, size);
}

std::uint32_t crc32UpdateZeros(std::uint32_t crc, std::uint64_t count) { return crc32_ieee::appendZeros(crc, count); }

DosDateTime dosDateTime(FileTime time) {
    // FileTime is unsigned, so an earlier time would wrap on subtraction; it becomes 0 and ends in
    // the 1980 fallback below.
    std::time_t seconds = time >= kUnixEpochAsFileTime
                              ? static_cast<std::time_t>((time - kUnixEpochAsFileTime) / 10000000ull)
                              : 0;
    std::tm local{};
    localtime_r(&seconds, &local);
    int year = local.tm_year + 1900;
    DosDateTime out;
    if (year < 1980 || year > 2107) {
        out.date = static_cast<std::uint16_t>((0 << 9) | (1 << 5) | 1);  // outside the DOS range: 1980-01-01 00:00
        return out;
    }
    // Seven bits hold the year, hence the limit 1980 + 127 = 2107; tm_mon counts from 0.
    // 2024-05-17 gives 44, 5, 17: 0x58B1.
    out.date = static_cast<std::uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    // Five bits hold the seconds, so they are halved and odd ones round down: 13:45:31 is stored
    // as 13:45:30.
    out.time = static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
    return out;
}

}  // namespace k4pkg
