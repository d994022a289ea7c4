#pragma once
// The queue of problem reports on disk: one folder per report in the outbox's "reports"
// folder, named by the report's local identifier and holding "log.txt", an optional
// "crash.dmp" and "report.json", which is written last, so a folder counts only once that
// file parses.

#include "services/report/report_draft.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct ServiceConfig;

namespace problem_report {

inline constexpr std::size_t kReportTextLimit = 1048576;   // log.txt
inline constexpr std::uint64_t kReportDumpLimit = 16777216;  // crash.dmp
inline constexpr std::size_t kQueueMaxReports = 10;
inline constexpr std::int64_t kQueueMaxBytes = 67108864;

// One queued report as read from disk.
struct QueuedReport {
    std::string localId;             // the folder name
    std::string kind;                // "kind" of its report.json; empty when missing
    std::filesystem::path folder;
    std::int64_t time = INT64_MIN;   // last write of report.json as a file time (os_time); INT64_MIN when unknown
    std::int64_t bytes = 0;          // the regular files of the folder together
};

// outboxFolder(config) / "reports".
std::filesystem::path reportsFolder(const ServiceConfig& config);

// The complete reports of the queue, oldest first; a missing folder gives none.
std::vector<QueuedReport> loadQueuedReports(const ServiceConfig& config);

// Writes the draft's documents (and its dump when it asks for one and it fits) as a new
// queued report, then trims the queue to 10 reports and 64 MiB by dropping the oldest.
// Returns the new local identifier ("loc_" and 16 hex digits), or nothing when the report
// could not be written. Never throws.
std::optional<std::string> queueReport(const ServiceConfig& config, const Draft& draft);

}  // namespace problem_report
