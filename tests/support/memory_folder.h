#pragma once
// A scratch folder in memory for a program that writes and reads its files over and over (the
// fuzz targets that hand their input to a reader through a file): in /dev/shm when that is a
// tmpfs with room to spare, so that each write is a copy in memory; on ext4 a file truncated
// and written again is flushed to the disk when it is closed, which made those runs wait on the
// disk most of their time. Otherwise in the temporary folder. Header only: the fuzz targets
// compile it into their libFuzzer entries too.

#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace test_support {

// Removes what runs that ended before their exits (killed, or aborted on a fuzz finding) left in
// /dev/shm: the "halcyte-tests-<pid>" folders of processes that are gone.
inline void removeLeftOverMemoryFolders() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", error)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("halcyte-tests-") || name.size() == 14 ||
            name.find_first_not_of("0123456789", 14) != std::string::npos)
            continue;
        const long pid = std::atol(name.c_str() + 14);
        std::error_code ignored;
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            std::filesystem::remove_all(entry.path(), ignored);
    }
}

// A folder `name` for files of up to `bytes` bytes in all, created; removed with this process's
// other memory folders when the process exits.
inline std::filesystem::path memoryScratchFolder(const std::string& name, std::uint64_t bytes) {
    namespace fs = std::filesystem;
    const std::string pid = std::to_string(::getpid());
    struct statfs kind {};
    struct statvfs room {};
    if (::statfs("/dev/shm", &kind) == 0 && kind.f_type == 0x01021994 /* TMPFS_MAGIC */ &&
        ::statvfs("/dev/shm", &room) == 0 &&
        static_cast<std::uint64_t>(room.f_bavail) * room.f_frsize > 2 * bytes + (16u << 20)) {
        struct RemovedAtExit {
            fs::path root;
            ~RemovedAtExit() {
                std::error_code ignored;
                fs::remove_all(root, ignored);
            }
        };
        static const RemovedAtExit own{[] {
            removeLeftOverMemoryFolders();
            return fs::path("/dev/shm") / ("halcyte-tests-" + std::to_string(::getpid()));
        }()};
        std::error_code error;
        const fs::path folder = own.root / name;
        if (fs::create_directories(folder, error) || (!error && fs::is_directory(folder))) return folder;
    }
    const fs::path folder = fs::temp_directory_path() / (name + "-" + pid);
    fs::create_directories(folder);
    return folder;
}

}  // namespace test_support
