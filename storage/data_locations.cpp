/*
 * Keeps the process-wide location record and picks a temp root from it, holding the mutex just
 * long enough to copy the path.
 */
#include "storage/data_locations.h"

#include "storage/user_folders.h"

namespace fs = std::filesystem;

namespace storage {

DataLocations& dataLocations() {
    // Never deleted, so exit handlers and detached threads can still lock its mutex.
    static DataLocations* locations = new DataLocations();  // lives to the very end of the process
    return *locations;
}

fs::path processTempRoot() {
    DataLocations& d = dataLocations();
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        if (!d.userTemp.empty()) return d.userTemp;
    }
    fs::path temp = systemTempPath();
    return temp.empty() ? fs::path(".") : temp;
}

}  // namespace storage
