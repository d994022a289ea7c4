#include "storage/process_temp_folder.h"

#include "app/process/executable_path.h"
#include "app/process/exit_sequence.h"
#include "platform/os/process_identity.h"
#include "storage/cache_root.h"
#include "storage/data_locations.h"
#include "storage/folder_removal.h"
#include "storage/temporary_journal.h"
#include "storage/user_folders.h"

#include <charconv>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace storage {
namespace {

std::string tempFolderName() {
    char tick[20];
    auto r = std::to_chars(tick, tick + sizeof tick, os_process::millisecondsSinceBoot(), 16);
    return std::to_string(::getpid()) + "-" + std::string(tick, r.ptr);
}

// A folder's path as text without trailing separators, for prefix comparisons.
std::string folderText(const fs::path& p) {
    std::string s = p.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

bool oldEnoughWithoutOwner(const fs::path& folder) {
    std::error_code ec;
    fs::file_time_type written = fs::last_write_time(folder, ec);
    if (ec) return false;
    return fs::file_time_type::clock::now() - written >= kOwnerlessTempFolderAge;
}

// A dead process's folder goes with the temporaries it left beside its outputs.
std::uint64_t removeTempFolder(const fs::path& folder) {
    std::uint64_t bytes = removeNotedTemporaries(folder) + measureFolderBytes(folder);
    std::error_code ec;
    fs::remove_all(folder, ec);
    return ec ? 0 : bytes;
}

}  // namespace

fs::path createProcessTempFolder() {
    DataLocations& d = dataLocations();
    std::lock_guard<std::mutex> lock(d.mutex);
    if (!d.tempFolder.empty()) return d.tempFolder;
    if (d.userTemp.empty()) d.userTemp = systemTempPath();

    std::string name = tempFolderName();
    std::vector<fs::path> roots;
    try {
        roots.push_back(resolveCacheRoot().folder / "temp");
    } catch (const std::exception&) {
        // No cache root: the user temp root is the only candidate.
    }
    roots.push_back(d.userTemp / "Halcyte-temp");

    for (const fs::path& root : roots) {
        fs::path folder = root / name;
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) continue;
        int error = 0;
        os_lock::HeldFile owner = os_lock::createLockedFile(folder / kOwnerFileName, std::to_string(::getpid()), error);
        if (!owner.valid()) {
            fs::remove_all(folder, ec);
            continue;
        }
        d.owner = std::move(owner);
        d.tempFolder = folder;
        // A process that ends at once still removes its folder.
        setExitRelease(releaseProcessTempFolder);
        return folder;
    }
    d.tempFolder = d.userTemp;
    return d.tempFolder;
}

void releaseProcessTempFolder() {
    DataLocations& d = dataLocations();
    fs::path folder;
    os_lock::HeldFile owner;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        if (d.released || d.tempFolder.empty() || !d.owner.valid()) return;
        d.released = true;
        owner = std::move(d.owner);
        folder = d.tempFolder;
    }
    // Leave the folder first when it is the current directory.
    std::error_code ec;
    std::string current = fs::current_path(ec).string();
    std::string own = folderText(folder);
    if (!ec && current.compare(0, own.size(), own) == 0 && (current.size() == own.size() || current[own.size()] == '/')) {
        const fs::path programFolder = executableFolder();
        if (!programFolder.empty()) fs::current_path(programFolder, ec);
    }
    // Deleted while still locked, so no sweeper takes the folder for a dead one's
    // half-way through; the lock goes with the descriptor afterwards.
    fs::remove_all(folder, ec);
    owner.release();
}

std::uint64_t sweepStaleTempFolders(const fs::path& root) {
    fs::path own;
    {
        DataLocations& d = dataLocations();
        std::lock_guard<std::mutex> lock(d.mutex);
        own = d.tempFolder;
    }
    std::error_code ec;
    if (!fs::exists(root, ec)) return 0;
    std::uint64_t total = 0;
    for (fs::directory_iterator it(root), end; it != end; ++it) {
        const fs::path entry = it->path();
        std::error_code typeError;
        if (!fs::is_directory(entry, typeError)) continue;
        if (!own.empty() && folderText(entry) == folderText(own)) continue;
        os_lock::ProbeResult owner = os_lock::tryLockExisting(entry / kOwnerFileName);
        switch (owner.probe) {
        case os_lock::Probe::Acquired:
            // Its owner is gone: remove the folder while holding the lock ourselves.
            total += removeTempFolder(entry);
            break;
        case os_lock::Probe::Busy:
            break;  // the owner lives
        case os_lock::Probe::Missing:
            if (oldEnoughWithoutOwner(entry)) total += removeTempFolder(entry);
            break;
        case os_lock::Probe::Failed: {
            // An owner file we cannot open stays; one whose status cannot be read
            // counts as missing.
            std::error_code statusError;
            (void)fs::symlink_status(entry / kOwnerFileName, statusError);
            if (statusError && oldEnoughWithoutOwner(entry)) total += removeTempFolder(entry);
            break;
        }
        }
    }
    return total;
}

}  // namespace storage
