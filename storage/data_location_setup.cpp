/*
 * Fixes the user temp root, resolves the cache root, redirects this process's temp variables and
 * hands the result to the data sweep. The work is done once per process; later calls return at the
 * `setUp` flag. With HALCYTE_DATA_LOCATIONS set to "0" it stops after the user temp root, so no
 * folders are created and no sweep starts.
 */
#include "storage/data_location_setup.h"

#include "app/process/log_stream.h"
#include "storage/cache_root.h"
#include "storage/data_locations.h"
#include "storage/data_sweep.h"
#include "storage/process_temp_folder.h"
#include "storage/storage_settings.h"
#include "storage/user_folders.h"

#include <cstdlib>

namespace fs = std::filesystem;

namespace storage {
namespace {

// Decided before anything is created in the folder: a folder that held nothing (or
// did not exist) may be marked as a cache folder.
bool isNewOrEmpty(const fs::path& folder) {
    std::error_code ec;
    fs::file_status status = fs::status(folder, ec);
    if (ec || !fs::exists(status)) return true;
    if (fs::is_directory(status)) {
        fs::directory_iterator it(folder, ec);
        // A folder that cannot be listed counts as used, so it is not reported as empty.
        if (ec) return false;
        return it == fs::directory_iterator();
    }
    std::uintmax_t size = fs::file_size(folder, ec);
    return !ec && size == 0;
}

std::uint64_t capGBToStore(const CacheLocation& location) {
    // Whole GiB, rounded down: 10.5 GiB is stored as 10. The default cap is stored as 0.
    std::uint64_t gb = location.capBytes / kGiB;
    return gb == kDefaultCacheCapGB ? 0 : gb;
}

std::string quoted(const fs::path& p) { return "\"" + log_stream::escapeValue(p.string()) + "\""; }

}  // namespace
}  // namespace storage

void setUpDataLocations(std::string_view who, std::vector<fs::path>& folders) {
    using namespace storage;
    DataLocations& d = dataLocations();
    fs::path userTemp;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        if (d.setUp) return;
        // Set under the same lock as the test, so of two simultaneous callers one continues. It is
        // set before the work, so a failure further down is not retried.
        d.setUp = true;
        std::string configured = getEnvironmentText("HALCYTE_USER_TEMP");
        d.userTemp = configured.empty() ? systemTempPath() : fs::path(configured);
        // Children inherit the root, so they share it although their own temp
        // variables point into this process's private folder.
        if (!d.userTemp.empty()) ::setenv("HALCYTE_USER_TEMP", d.userTemp.c_str(), 1);
        userTemp = d.userTemp;
    }
    if (getEnvironmentText("HALCYTE_DATA_LOCATIONS") == "0") return;

    CacheLocation location = resolveCacheRoot();
    // Remembered here because resolving again below replaces `location`, and the log line still
    // has to report the adoption.
    const bool adopted = location.adopted;
    if (location.adopted && writeStorageSettings(location.folder, capGBToStore(location))) location = resolveCacheRoot();
    if (location.corrected) {
        bool written = writeStorageSettings(location.folder, capGBToStore(location));
        log_stream::Line("DATA LOCATIONS")
            .raw(" cache folder \"" + log_stream::escapeValue(location.configuredText) + "\" is not a Halcyte cache folder: using " +
                 quoted(location.folder) + " (storage.ini " +
                 (written ? "updated" : "not writable, corrected on every start") + ")")
            .write();
    }

    const bool newOrEmpty = isNewOrEmpty(location.folder);
    const fs::path tempPath = createProcessTempFolder();
    writeCacheMarker(location.folder, newOrEmpty);
    // The variables change before the sweep thread starts, since setenv must not run while another
    // thread reads the environment. If the temp folder is the user temp root itself, they stay as
    // they are.
    if (tempPath != userTemp) {
        for (const char* name : {"TMPDIR", "TMP", "TEMP"}) ::setenv(name, tempPath.c_str(), 1);
    }
    // Exit handlers run on a normal exit, not after _exit or a fatal signal.
    std::atexit(releaseProcessTempFolder);

    log_stream::Line("DATA LOCATIONS")
        .text("who", who)
        .field("cache", quoted(location.folder))
        .field("temp", quoted(tempPath))
        .field("cap_gb", location.capBytes / kGiB)
        .field("system_drive", location.onSystemDrive)
        .field("chosen", location.chosen)
        .field("adopted", adopted)
        .write();

    const fs::path logs = logsFolder();
    if (!logs.empty()) folders.push_back(logs);
    // Both values are moved from, so the log line has to come first, and the caller must not rely
    // on what `folders` holds afterwards.
    startDataSweep(DataSweepTask{std::move(location), std::move(folders)});
}
