// Every test process starts with per-user folders of its own under the build tree: settings,
// data (the problem-report outbox, the update folders), cache and logs. So no test writes into
// the home of whoever runs the suite, and no test sees another's leftovers there. Compiled into
// each test binary (not the support library, whose unreferenced objects the linker drops).
// HOME points in here too, so that whatever a child writes beside the XDG folders (a program
// that reads only HOME, a peer tool's dot files) stays out of the runner's home; Python's user
// packages are still found where the runner installed them. The user-dirs file points the
// picture and document folders in here as well.
// A test that sets these variables itself, or starts a program with its own, keeps its folders;
// so does a test binary started by a test (it finds the mark the first one left).

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <signal.h>
#include <unistd.h>

namespace {

// Set beside the folders: a test process that finds it was started by another test process.
constexpr const char* kMark = "HALCYTE_TEST_USER_FOLDERS";

struct OwnUserFolders {
    pid_t owner = getpid();
    std::filesystem::path root =
        std::filesystem::path(HALCYTE_TEST_BINARY_DIR) / "user-folders" / std::to_string(owner);

    OwnUserFolders() {
        if (std::getenv(kMark)) {
            owner = -1;  // the starting test's folders (or its own choice) stay
            return;
        }
        ::setenv(kMark, root.c_str(), 1);
        std::error_code ignored;
        // Folders of test processes that ended without cleaning up (killed, crashed on purpose).
        for (const auto& entry : std::filesystem::directory_iterator(root.parent_path(), ignored)) {
            const std::string name = entry.path().filename().string();
            const long pid = std::strtol(name.c_str(), nullptr, 10);
            if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
                std::filesystem::remove_all(entry.path(), ignored);
        }
        std::filesystem::remove_all(root, ignored);
        if (const char* home = std::getenv("HOME"); home && *home && !std::getenv("PYTHONUSERBASE"))
            ::setenv("PYTHONUSERBASE", (std::filesystem::path(home) / ".local").c_str(), 1);
        std::filesystem::create_directories(root / "home", ignored);
        ::setenv("HOME", (root / "home").c_str(), 1);
        for (const auto& [name, folder] : {std::pair{"XDG_CONFIG_HOME", "config"}, std::pair{"XDG_DATA_HOME", "data"},
                                           std::pair{"XDG_CACHE_HOME", "cache"}, std::pair{"XDG_STATE_HOME", "state"}}) {
            std::filesystem::create_directories(root / folder, ignored);
            ::setenv(name, (root / folder).c_str(), 1);
        }
        std::ofstream(root / "config" / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"" << (root / "Pictures").string()
                                                          << "\"\nXDG_DOCUMENTS_DIR=\"" << (root / "Documents").string()
                                                          << "\"\n";
    }
    // A forked child that exits through `exit` leaves its parent's folders alone.
    ~OwnUserFolders() {
        if (getpid() != owner) return;
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
};

// Made before any other static object reads the environment.
__attribute__((init_priority(101))) OwnUserFolders ownUserFolders;

}  // namespace
