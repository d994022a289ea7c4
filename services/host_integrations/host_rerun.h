#pragma once
// The deferred host-integration rerun: at each studio start, hosts the installer put off
// because they were running get the installer script again once no host runs.

#include "services/update/install_info.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halcyte_update {

struct HostRerunResult {
    std::vector<std::string> deferredHosts;  // "Max" or "Blender", in file order
    std::vector<std::string> stillRunning;   // those of deferredHosts whose host runs
    bool started = false;                    // the script was started by this call
};

// What the rerun asks of the system; tests hand in their own.
struct HostRerunSeams {
    // The running executables' names; none when they cannot be read.
    std::function<std::optional<std::vector<std::string>>()> runningNames;
    // Starts the argument array detached; returns 0 or the errno of the failure.
    std::function<int(const std::vector<std::string>& argv, const std::filesystem::path& folder)> start;
};
HostRerunSeams systemHostRerunSeams();

// The deferred host words of `host-integrations.json` in the install root: only "Max" and
// "Blender", in file order, duplicates kept; empty when the file is missing or unreadable.
std::vector<std::string> readDeferredHosts(const std::filesystem::path& installRoot);

// Whether the host runs; a process list that cannot be read counts as running.
bool isHostRunning(std::string_view hostWord);

// The script's argument array for the rerun (interpreter first).
std::vector<std::string> rerunArguments(const InstallInfo& info);

// Runs at each studio start; writes its own update log lines.
HostRerunResult rerunDeferredHostIntegrations(const InstallInfo& info);
HostRerunResult rerunDeferredHostIntegrations(const InstallInfo& info, const HostRerunSeams& seams);

}  // namespace halcyte_update
