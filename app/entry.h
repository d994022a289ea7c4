#pragma once
// The process entry's dispatcher: chooses the mode from the first argument, runs the
// common prologue and hands over to the mode's owner. Also called again in sequence by
// the queue server (once per job) and by the scripting command line (its renders).

#include "app/records/batch_options.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

// Returns the exit code: 0 success or help, 1 a failure, 2 a command-line error, or
// the value of the mode's owner.
int runViewerCommand(int argc, char** argv);

// Marks the process as the queue server (`--serve-queue`); usage events then name the
// studio as their origin.
void setQueueServerProcess();
bool isQueueServerProcess();

// viewer.ini in the per-user roaming settings folder ($XDG_CONFIG_HOME/halcyte, else
// ~/.config/halcyte); none when no such folder can be named.
std::optional<std::filesystem::path> viewerIniPath();

// The `gpu` key of section `viewer` (default "auto", at most 511 characters) when the
// file exists as a regular file; none otherwise.
std::optional<std::string> readGpuPreference(const std::filesystem::path& viewerIni);

// One batch render's usage record: start time and options; sends the "render" usage
// event when the render ends.
struct BatchUsageRecord {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    const BatchOptions& options;

    // Queues the usage event "render" for this exit code and returns the code unchanged.
    int recordBatchRenderEvent(int exitCode) const;
};

// The properties of the "render" usage event, in their order.
std::vector<std::pair<std::string, std::string>> batchRenderEventProperties(int exitCode, double seconds,
                                                                            bool queueServer, bool progress);
