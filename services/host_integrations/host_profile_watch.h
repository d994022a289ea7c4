#pragma once
// The host profile watcher: while the studio runs, a background thread finds new Blender and
// 3ds Max profile folders and runs the installer script for them, one host at a time and
// never while that host runs, and leaves one message for the status line.

#include "app/process/process_clock.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace host_integrations {

struct HostProfileWatchConfig {
    std::filesystem::path installRoot;
    std::filesystem::path blenderRoot;  // may be empty
    std::filesystem::path maxRoot;      // may be empty
    bool enableBlenderAddon = true;
};

// Starts the watcher thread on the first call in the process; later calls do nothing.
void startHostProfileWatch();

// The configuration for the program at `executablePath`, after the environment switch, the
// install root and the install manifest have had their say (logging "watch off" or the
// "watch root=" line); none when nothing is to be watched.
std::optional<HostProfileWatchConfig> prepareHostProfileWatch(const std::filesystem::path& executablePath);

// The worker's body: passes forever.
[[noreturn]] void watchHostProfiles(HostProfileWatchConfig config);

// The script's argument array for one host (interpreter first).
std::vector<std::string> installerArguments(const HostProfileWatchConfig& config, std::string_view hostKey);

// Runs the script for one host; its exit code, or -1 when it cannot start or does not end
// within 15 minutes (then it is left running). The 15 minutes go by `clock` (empty members:
// the real clock).
int runHostInstaller(const HostProfileWatchConfig& config, std::string_view hostKey);
int runHostInstaller(const HostProfileWatchConfig& config, std::string_view hostKey, const process_clock::Clock& clock);

// The version labels of profile paths: the folder's name for Blender, the first 4
// characters of the version folder's name for 3ds Max; each label once, joined by ", ".
std::string profileLabels(const std::vector<std::string>& profiles, bool isMax);

// Hands the pending message over and clears it; never waits (none when the worker holds it).
std::optional<std::string> takeHostProfileMessage();

// What a pass asks of the system; tests hand in their own.
struct HostProfileWatchSeams {
    process_clock::Clock clock;  // empty members: the real clock
    std::function<std::optional<std::vector<std::string>>()> runningNames;
    std::function<int(const HostProfileWatchConfig&, std::string_view hostKey)> runInstaller;
};
HostProfileWatchSeams systemHostProfileWatchSeams();

// The watcher's state: the profiles already handled and the hosts whose waiting was reported.
class HostProfileWatcher {
public:
    HostProfileWatcher(HostProfileWatchConfig config, HostProfileWatchSeams seams);
    // Sleeps until 10 s after construction.
    void waitForFirstPass();
    // One pass, then sleeps until 120 s after it ended.
    void passAndWait();
    // One pass without the sleep.
    void runPass();

private:
    void runHost(std::size_t hostIndex, const std::vector<std::string>& profiles);
    std::chrono::steady_clock::time_point now() const;
    void sleepUntil(std::chrono::steady_clock::time_point when) const;

    HostProfileWatchConfig config_;
    HostProfileWatchSeams seams_;
    bool ignoreRunning_ = false;
    std::chrono::steady_clock::time_point started_;
    std::set<std::string> handled_;
    std::set<std::string> waitingReported_;
};

}  // namespace host_integrations
