#pragma once
// The update helper's steps: wait for the studio to end and for every program running from
// the install folder, check the installer once more and run exactly the bytes it checked,
// record the outcome, and start the studio again.

#include "services/update/apply_request.h"
#include "services/update/apply_update.h"

#include <cstdint>
#include <filesystem>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace halcyte_update {

// The helper's sense of time; the default reads the system clocks and really sleeps.
struct HelperClock {
    std::function<std::uint64_t()> steadyMs;         // a monotonic count of milliseconds
    std::function<void(std::uint64_t)> sleepMs;      // waits that long
    std::function<std::time_t()> wallNow;            // seconds since 1970 (UTC)
};
HelperClock systemHelperClock();

// Waits until `pid` has ended or `timeoutMs` has passed; true when it is gone.
bool waitForProcessEnd(std::uint32_t pid, int timeoutMs);
// The same on `clock`: looks every 100 ms of it.
bool waitForProcessEnd(std::uint32_t pid, std::uint64_t timeoutMs, const HelperClock& clock);

// The executable paths of the running processes (other than this one) whose program lies
// under `root` (exact case).
std::vector<std::string> processesRunningFrom(const std::string& root);

// An installer taken for one run: a copy in a fresh 0700 folder of the helper's own, hashed
// through the descriptor that is then started, so a change to the downloaded file after the
// copy never reaches the run. The copy and its folder go with the record.
struct OpenedInstaller {
    int fd = -1;
    std::string sha256;  // lower-case hexadecimal
    std::filesystem::path folder;  // the copy's own folder
    OpenedInstaller() = default;
    OpenedInstaller(const OpenedInstaller&) = delete;
    OpenedInstaller& operator=(const OpenedInstaller&) = delete;
    OpenedInstaller(OpenedInstaller&& other) noexcept;
    OpenedInstaller& operator=(OpenedInstaller&& other) noexcept;
    ~OpenedInstaller();
};
// Copies `path` into a new 0700 folder beside it and hashes the copy. Throws
// std::runtime_error with one sentence when the file cannot be read or copied.
OpenedInstaller openInstaller(const std::string& path);
// Starts the opened file with `argv` (argv[0] is its name) and waits for it; the exit code, or
// 128 + the signal. Throws std::runtime_error("cannot start the installer (error N)").
int runOpenedInstaller(const OpenedInstaller& installer, const std::vector<std::string>& argv);

// The sortable local time ("2024-05-01T10:00:00") and the UTC one with "Z".
std::string sortableLocalTime(std::time_t when);
std::string sortableUtcTime(std::time_t when);

// The outcome as written to `last-apply.json`, members in order.
std::string formatLastApply(const LastApplyResult& result);

// Every step of one install for `request`; returns the outcome it wrote.
LastApplyResult runApplyHelper(const ApplyRequest& request, const HelperClock& clock);

}  // namespace halcyte_update
