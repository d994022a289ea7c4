#pragma once
// The per-user outbox of usage events: `events.jsonl` in the account folder's `outbox`,
// shared by every process of the user and guarded by one lock per folder.

#include "services/telemetry/usage_event.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct ServiceConfig;

namespace telemetry {

inline constexpr std::uintmax_t kOutboxCompactBytes = 1048576;
inline constexpr std::size_t kOutboxMaxEvents = 2000;
inline constexpr std::int64_t kOutboxMaxAgeSeconds = 7776000;  // 90 days

std::filesystem::path outboxFolder(const ServiceConfig& config);
std::filesystem::path outboxFile(const ServiceConfig& config);

// "HalcyteOutbox-" and the 64-bit FNV-1a of the folder path as UTF-16LE units, in 16 hex digits.
std::string outboxLockName(const std::filesystem::path& folder);

// Holds the outbox lock of a folder (a flock on a file of that name in the runtime folder)
// while it lives. Waits up to 5 s on the process clock; `held()` says whether it got it.
class OutboxLock {
public:
    explicit OutboxLock(const std::filesystem::path& folder);
    ~OutboxLock();
    OutboxLock(const OutboxLock&) = delete;
    OutboxLock& operator=(const OutboxLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// The usable events in file order; a missing file gives none.
std::vector<UsageEvent> readOutbox(const std::filesystem::path& file);
// Rewrites the file through "<file>.tmp" (no events: the file is deleted); true when the
// file now holds exactly `events`.
bool writeOutbox(const std::filesystem::path& file, const std::vector<UsageEvent>& events);

// An "at" text as seconds since 1970 UTC; 0 when it does not give six numbers.
std::int64_t eventTimeSeconds(const std::string& at);

// Appends one event under the lock, compacting a large or full outbox first (events older
// than 90 days before `now` dropped, then the newest 1999 kept). False when the lock could
// not be had, and nothing was written.
bool appendToOutbox(const std::filesystem::path& folder, const UsageEvent& event, std::int64_t now);

}  // namespace telemetry
