#pragma once
// FILETIME counts (100-nanosecond intervals since 1601-01-01 UTC), which stored
// formats use for process start times and file ages.

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <filesystem>

namespace os_time {

// Seconds between 1601-01-01 and 1970-01-01.
inline constexpr std::uint64_t kFileTimeEpochOffsetSeconds = 11644473600ULL;
inline constexpr std::uint64_t kFileTimeUnitsPerSecond = 10000000ULL;

inline std::uint64_t fileTimeFromUnix(std::uint64_t seconds, std::uint64_t nanoseconds) {
    return (seconds + kFileTimeEpochOffsetSeconds) * kFileTimeUnitsPerSecond + nanoseconds / 100;
}

// The current wall-clock time as a FILETIME count.
inline std::uint64_t fileTimeNow() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return fileTimeFromUnix(static_cast<std::uint64_t>(ts.tv_sec), static_cast<std::uint64_t>(ts.tv_nsec));
}

// A file's last-write time as a FILETIME count; INT64_MIN when it cannot be read.
inline std::int64_t lastWriteFileTime(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return INT64_MIN;
    return static_cast<std::int64_t>(fileTimeFromUnix(static_cast<std::uint64_t>(st.st_mtim.tv_sec),
                                                      static_cast<std::uint64_t>(st.st_mtim.tv_nsec)));
}

}  // namespace os_time
