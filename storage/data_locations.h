#pragma once
// Per-user data locations: user temp root, this process's temp folder and the cache root.

#include "platform/os/file_lock.h"

#include <filesystem>
#include <mutex>

namespace storage {

// The one process-wide record of where this process keeps its temporary data.
struct DataLocations {
    std::mutex mutex;                    // guards the members below
    std::filesystem::path tempFolder;    // this process's private temp folder; empty until created
    std::filesystem::path userTemp;      // HALCYTE_USER_TEMP, else the system temp folder
    os_lock::HeldFile owner;             // the locked owner file of tempFolder; invalid when none
    bool setUp = false;                  // setUpDataLocations has run
    bool released = false;              // releaseProcessTempFolder has run
};

DataLocations& dataLocations();

// userTemp when set, else the system temp folder, else ".".
std::filesystem::path processTempRoot();

}  // namespace storage
