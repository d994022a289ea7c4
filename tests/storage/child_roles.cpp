// Roles a second copy of this test binary plays when a test starts it with
// STORAGE_TEST_CHILD_ROLE set: it runs the role before any test and exits, so every
// child is a fresh process with its own per-process state.

#include "storage/data_locations.h"
#include "storage/pending_output.h"
#include "storage/data_location_setup.h"
#include "storage/process_temp_folder.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

void waitForInputToEnd() {
    char buf[256];
    while (::read(0, buf, sizeof buf) > 0) {
    }
}

// Sets up the data locations (twice: the second call must do nothing), reports the
// temp variables it left behind, and lives until its input ends.
int setupRole() {
    std::vector<std::filesystem::path> folders;
    setUpDataLocations("probe", folders);
    std::vector<std::filesystem::path> again;
    setUpDataLocations("again", again);
    const char* tmpdir = std::getenv("TMPDIR");
    const char* userTemp = std::getenv("HALCYTE_USER_TEMP");
    std::cout << "CHILD tmpdir=" << (tmpdir ? tmpdir : "") << " user_temp=" << (userTemp ? userTemp : "") << std::endl;
    waitForInputToEnd();
    return 0;
}

// Creates its temp folder, ages it, sweeps its own root and reports what stayed.
int ownSweepRole() {
    const std::filesystem::path own = storage::createProcessTempFolder();
    const bool same = storage::createProcessTempFolder() == own;
    std::filesystem::last_write_time(own, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    const auto swept = storage::sweepStaleTempFolders(own.parent_path());
    std::cout << "CHILD own=" << own.string() << " same=" << same << " swept=" << swept
              << " owner=" << (std::filesystem::exists(own / ".owner") ? "kept" : "gone") << std::endl;
    return 0;
}

// Sets up its data locations, reserves the temporary of an output it never commits (the
// target in STORAGE_TEST_TARGET), reports its path and lives until its input ends or it is killed.
int pendingOutputRole() {
    std::vector<std::filesystem::path> folders;
    setUpDataLocations("pending", folders);
    PendingOutput out(std::getenv("STORAGE_TEST_TARGET"), true);
    std::cout << "CHILD pending=" << out.temporaryPath().string() << std::endl;
    waitForInputToEnd();
    return 0;
}

int runChildRoleIfAsked() {
    const char* role = std::getenv("STORAGE_TEST_CHILD_ROLE");
    if (!role) return 0;
    int code = 2;
    if (std::string(role) == "setup") code = setupRole();
    if (std::string(role) == "own-sweep") code = ownSweepRole();
    if (std::string(role) == "pending-output") code = pendingOutputRole();
    if (std::string(role) == "setup-exit") {
        // Ends at once, while its detached sweep may still be running.
        std::vector<std::filesystem::path> folders;
        setUpDataLocations("brief", folders);
        code = 0;
    }
    std::exit(code);
}

const int kChildRole = runChildRoleIfAsked();

}  // namespace
