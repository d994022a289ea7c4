/*
 * Converts between the seconds and nanoseconds of the file system and 100 ns ticks by shifting
 * with kUnixEpochAsFileTime. A time of 0 means "unknown" both ways, so a failed read handed to the
 * setter changes nothing.
 */
#include "package/file_write_time.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace k4pkg {

FileTime fileWriteTime(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    const std::int64_t ticks = static_cast<std::int64_t>(kUnixEpochAsFileTime) +
                               static_cast<std::int64_t>(info.st_mtim.tv_sec) * 10000000 + info.st_mtim.tv_nsec / 100;
    return ticks > 0 ? static_cast<FileTime>(ticks) : 0;
}

void setFileWriteTime(const std::filesystem::path& path, FileTime time) {
    if (time == 0) return;
    const std::int64_t sinceEpoch = static_cast<std::int64_t>(time) - static_cast<std::int64_t>(kUnixEpochAsFileTime);
    std::int64_t seconds = sinceEpoch / 10000000;
    std::int64_t rest = sinceEpoch % 10000000;
    // Division truncates towards zero, so times before 1970 leave a negative rest: -1 tick becomes
    // second -1 plus 9999999 ticks.
    if (rest < 0) {
        rest += 10000000;
        seconds -= 1;
    }
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), static_cast<long>(rest * 100)}};
    (void)::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

}  // namespace k4pkg
