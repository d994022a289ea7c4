#pragma once
// Installing a verified update when the studio closes: the request and the helper go into the
// data folder, the helper starts detached and waits for the studio to end; the next start
// reads the helper's outcome once and cleans up.

#include "services/update/install_info.h"
#include "services/update/update_manifest.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace halcyte_update {

inline constexpr const char* kApplyHelperName = "apply-update";
inline constexpr const char* kApplyRequestName = "apply-request.json";
inline constexpr const char* kLastApplyName = "last-apply.json";
inline constexpr const char* kHelperProgramName = "halcyte-update-helper";

struct LastApplyResult {
    bool present = false;
    bool ok = false;
    std::string version;
    std::string from;
    std::string message;
    std::string time;
    std::int32_t exitCode = -1;
};

// What `applyUpdate` takes from the running process; the defaults read it from the system.
struct ApplyEnvironment {
    std::filesystem::path helperProgram;  // empty: halcyte-update-helper beside this program
    std::uint64_t nowTicks = 0;           // 0: the system clock (FILETIME ticks)
    std::uint32_t pid = 0;                // 0: this process
    bool ownArguments = true;             // true: exeArgv is this process's own arguments
    std::vector<std::string> exeArgv;     // used when ownArguments is false
};

// Writes the helper and the request into the data folder and starts the helper detached.
// Returns true when it started; otherwise `failure` holds the sentence. Writes its own update
// log lines ("apply refused: …", "apply failed: …", "apply studio A -> B helper started …").
bool applyUpdate(const InstallInfo& info, const UpdateManifest& manifest, const std::string& installerPath,
                 bool relaunch, bool showProgress, std::string& failure);
bool applyUpdate(const InstallInfo& info, const UpdateManifest& manifest, const std::string& installerPath,
                 bool relaunch, bool showProgress, std::string& failure, const ApplyEnvironment& environment);

// This process's arguments after the program name (/proc/self/cmdline).
std::vector<std::string> ownArguments();

// The previous install's outcome, read once: the file is deleted before it is parsed. After a
// result the download folder loses the downloader's own files; the installer logs
// ("setup-*.log") keep the three newest whenever the file had content.
LastApplyResult readLastApplyResult(const InstallInfo& info);

}  // namespace halcyte_update
