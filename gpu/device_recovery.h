#pragma once
// Building blocks of recovery after a device loss: a probe for a fresh device, the release
// of process-wide GPU state, the relaunch history, the recovery snapshot handed to a
// restarted process, and the restart itself.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace gpu {

// 0 a fresh device can be created, 1 the removed device is still held, 2 timed out.
int probeDeviceRecovery(double timeoutSeconds);
// Runs the added release steps (gpu/release_steps.h), then releases pooled queues, the
// warm-up service (joining its workers) and the pipeline cache.
void releaseSharedState();

std::filesystem::path recoveryFolder();
std::filesystem::path relaunchHistoryPath();
std::vector<std::int64_t> readRelaunchHistory();
unsigned recentRelaunchCount(int minutes, std::int64_t nowSeconds = -1);
void appendRelaunchHistory(std::int64_t nowSeconds = -1);

struct RecoverySnapshot {
    std::filesystem::path snapshot;
    std::filesystem::path journal;
    std::filesystem::path project;
    std::uint32_t parent = 0;
    std::string reason;
    bool safe = false;
    std::int32_t attempt = 1;
};

// False, writing nothing, when a value holds a line break.
bool writeRecoverySnapshot(const std::filesystem::path& file, const RecoverySnapshot& record);
std::optional<RecoverySnapshot> readRecoverySnapshot(const std::filesystem::path& file);
// A file a relaunch hands its child: "gpu-relaunch-<process id>.<extension>" directly in the
// recovery folder. The child deletes no other file it is named.
bool isRelaunchHandoffFile(const std::filesystem::path& file);
// Present only in a process restarted by relaunchProcess. The record file is deleted only
// when it is a parsed snapshot inside the recovery folder.
std::optional<RecoverySnapshot> takeRelaunchRecord();
// The same for a given marker value (the path the parent named).
std::optional<RecoverySnapshot> takeRelaunchRecordFrom(const std::filesystem::path& marker);

struct RelaunchResult {
    std::uint32_t processId = 0;
    bool started = false;
};
// Starts this program again with the same arguments; the relaunch marker (and the GPU pin)
// reach the child through its environment block.
RelaunchResult relaunchProcess(const std::filesystem::path& markerValue, const std::vector<std::string>& arguments,
                               std::string* error);

bool waitForProcessExit(std::uint32_t processId, std::uint32_t milliseconds);

}  // namespace gpu
