#pragma once
// The data sweep: once per process, on a detached thread, it prunes old log files,
// removes the temp folders of processes that are gone, the legacy cache folders, and
// cache content beyond the size cap, then logs what it freed.

#include "storage/cache_root.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace storage {

inline constexpr int kLogKeepDays = 7;
inline constexpr std::uint64_t kLogKeepBytes = 52428800;  // per log folder

struct DataSweepTask {
    CacheLocation location;
    std::vector<std::filesystem::path> pruneFolders;

    // The whole sweep; the first error ends it silently.
    void run();
};

// Starts the sweep on a new detached thread; throws std::system_error when no thread
// can be started.
void startDataSweep(DataSweepTask task);

// Deletes the regular files of `folder` older than `days`, then the oldest of the
// rest beyond `maxBytes`. Throws std::filesystem::filesystem_error when listing fails.
void pruneFolder(const std::filesystem::path& folder, int days, std::uint64_t maxBytes);

}  // namespace storage
