/*
 * Frees disk space on a detached thread that owns its task, so it needs nothing from the caller
 * once started. Logs and stale temp folders are handled first; cache content follows only if no
 * other instance runs. Trouble with a single log file skips that file, while an exception ends the
 * sweep without a log line.
 */
#include "storage/data_sweep.h"

#include "app/process/log_stream.h"
#include "storage/cache_cap.h"
#include "storage/data_locations.h"
#include "storage/folder_removal.h"
#include "storage/process_temp_folder.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace fs = std::filesystem;

namespace storage {

void pruneFolder(const fs::path& folder, int days, std::uint64_t maxBytes) {
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec)) return;
    struct Kept {
        fs::path path;
        fs::file_time_type time;
        std::uint64_t size = 0;
    };
    const auto now = fs::file_time_type::clock::now();
    const auto maxAge = std::chrono::hours(24) * days;
    std::vector<Kept> kept;
    for (fs::directory_iterator it(folder), end; it != end; ++it) {
        std::error_code entryError;
        if (!fs::is_regular_file(it->path(), entryError)) continue;
        fs::file_time_type written = fs::last_write_time(it->path(), entryError);
        if (entryError) continue;
        // Strictly older: with 7 days, a file of exactly 168 hours stays.
        if (now - written > maxAge) {
            fs::remove(it->path(), entryError);
            continue;
        }
        std::uintmax_t size = fs::file_size(it->path(), entryError);
        // A file whose size cannot be read counts as 0 bytes and uses up none of the limit.
        kept.push_back({it->path(), written, entryError ? 0 : static_cast<std::uint64_t>(size)});
    }
    // Newest first, so the limit is spent on recent files.
    std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.time > b.time; });
    std::uint64_t sum = 0;
    for (const Kept& file : kept) {
        // Removed files stay in the sum, so everything after the first overflow goes too. With a
        // limit of 50 and sizes 30, 25, 10, the sums are 30, 55, 65 and the last two files are
        // deleted.
        sum += file.size;
        if (sum > maxBytes) {
            std::error_code removeError;
            fs::remove(file.path, removeError);
        }
    }
}

void DataSweepTask::run() {
    try {
        for (const fs::path& folder : pruneFolders) pruneFolder(folder, kLogKeepDays, kLogKeepBytes);
        std::uint64_t tempFreed = sweepStaleTempFolders(processTempRoot() / "Halcyte-temp");
        tempFreed += sweepStaleTempFolders(location.folder / "temp");
        std::uint64_t legacyFreed = 0, capFreed = 0;
        // Another instance may be using these caches, so both cache steps wait for a later start
        // and their figures stay 0.
        if (!isAnotherInstanceRunning()) {
            for (const CacheClearEntry& entry : cacheFoldersToClear()) {
                std::error_code ec;
                if (entry.sweepAlso && fs::is_directory(entry.folder, ec)) legacyFreed += removeCounting(entry.folder);
            }
            capFreed = enforceCacheCap(location);
        }
        constexpr std::uint64_t kMiB = 1ULL << 20;
        // Integer division: less than 1 MiB freed is logged as 0.
        log_stream::Line("DATA SWEEP")
            .field("temp_mb", tempFreed / kMiB)
            .field("legacy_mb", legacyFreed / kMiB)
            .field("cap_mb", capFreed / kMiB)
            .write();
    } catch (...) {
        // The next start sweeps again; a half-done sweep reports nothing.
    }
}

void startDataSweep(DataSweepTask task) {
    // `mutable` is needed because run() is not const and a captured copy otherwise would be.
    std::thread([task = std::move(task)]() mutable { task.run(); }).detach();
}

}  // namespace storage
