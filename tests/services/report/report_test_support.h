#pragma once
// A user whose account.ini names the service for the problem report tests, drafts, and the
// queue as the tests look at it.

#include "services/report/report_flow.h"
#include "services/report/report_queue.h"
#include "services/telemetry_test_support.h"
#include "support/log_capture.h"

#include <sys/stat.h>
#include <utime.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>

namespace report_test {

namespace fs = std::filesystem;
using services_test::standardErrorOf;
using telemetry_test::TelemetryUser;

inline const std::string kApi = "https://service.halcyte.example";

inline problem_report::Draft draftOf(problem_report::ProblemKind kind, const std::string& summary) {
    problem_report::Draft draft;
    draft.kind = kind;
    draft.summary = summary;
    draft.details = "details of " + summary;
    return draft;
}

// Sets the last-write time of a queued report's report.json to `secondsAgo` before now.
inline void ageReport(const fs::path& folder, std::int64_t secondsAgo) {
    const std::time_t t = std::time(nullptr) - static_cast<std::time_t>(secondsAgo);
    const utimbuf times{t, t};
    ASSERT_EQ(::utime((folder / "report.json").c_str(), &times), 0);
}

inline fs::path reportFolder(const std::string& id) { return problem_report::reportsFolder(loadServiceConfig("studio")) / id; }

inline std::vector<std::string> queuedIds() {
    std::vector<std::string> ids;
    for (const auto& report : problem_report::loadQueuedReports(loadServiceConfig("studio"))) ids.push_back(report.localId);
    return ids;
}

// A file of `bytes` bytes (sparse).
inline fs::path fileOfSize(const fs::path& path, std::uintmax_t bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << "";
    fs::resize_file(path, bytes);
    return path;
}

}  // namespace report_test
