/*
 * Turns a failure into a pending draft and, where the configuration and the sending policy allow,
 * into a queued report. reportProblem builds and stores the draft, then passes it to
 * sendAutomatically, which checks the configuration, asks admit for one of the session's automatic
 * reports, queues the draft and wakes the worker. The policy's times and count share one mutex and
 * live in memory, so they start afresh with each process.
 */
#include "services/report/report_flow.h"

#include "app/process/log_stream.h"
#include "services/problem_report_step.h"
#include "services/report/private_files.h"
#include "services/report/report_files.h"
#include "services/report/report_queue.h"
#include "services/service_config.h"
#include "services/telemetry/worker.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>

namespace problem_report {
namespace {

constexpr int kMaxAutomaticReports = 20;
constexpr std::int64_t kSameProblemSeconds = 600;
constexpr std::size_t kDetailsBytes = 16000;

// The automatic sending memory: never cleared while the process lives.
std::mutex g_autoMutex;
std::map<std::string, std::int64_t> g_lastSent;
int g_autoCount = 0;

// Details, step and log files stay out of the key: the same failure with other details still
// counts as the same problem.
std::string keyOf(const Draft& draft) {
    return std::string(kindName(draft.kind)) + "|" + draft.summary + "|" + draft.crashFile.string();
}

// Spends one automatic report for the key, or says why not.
bool admit(const std::string& key, std::int64_t now) {
    std::lock_guard<std::mutex> lock(g_autoMutex);
    if (g_autoCount >= kMaxAutomaticReports) {
        writeErrorLine("REPORT auto skipped (20 this session)");
        return false;
    }
    const auto last = g_lastSent.find(key);
    // Sent at 1000, the same key is declined at 1599 and admitted at 1600. A declined attempt
    // leaves the stored time alone, so repeated failures do not extend the wait.
    if (last != g_lastSent.end() && now - last->second < kSameProblemSeconds) {
        writeErrorLine("REPORT auto skipped (same error within 10 minutes)");
        return false;
    }
    g_lastSent[key] = now;
    ++g_autoCount;
    return true;
}

}  // namespace

void reportProblem(ProblemKind kind, std::string_view summary, std::string_view details,
                   const std::filesystem::path& logFile) {
    try {
        Draft draft;
        draft.kind = kind;
        draft.summary = std::string(summary);
        draft.details = std::string(cutOnWholeCharacter(details, kDetailsBytes));
        draft.step = currentStep();
        if (!logFile.empty()) draft.logFiles.push_back(logFile);
        const std::string session = sessionLogPath();
        if (!session.empty()) draft.logFiles.emplace_back(session);
        // Stored before the configuration is loaded, so the draft is there for a manual report
        // even when loading throws or the policy declines.
        storePendingDraft(draft);
        sendAutomatically(loadServiceConfig("studio"), std::move(draft));
    } catch (...) {
        // Reporting a problem never becomes a problem of the caller.
    }
}

std::optional<std::string> sendAutomatically(const ServiceConfig& config, Draft draft) {
    if (!config.autoReports || !config.canSendReports()) return std::nullopt;
    // Comes after the configuration check, so reports that may not be sent use up nothing. An
    // admitted report stays counted even if queueing it then fails.
    if (!admit(keyOf(draft), config.now())) return std::nullopt;
    draft.includeNames = false;
    draft.attachDump = false;
    draft.automatic = true;
    if (draft.step.empty()) draft.step = currentStep();
    const std::string session = sessionLogPath();
    // A draft from reportProblem already lists the session log; the search keeps it from being
    // attached twice.
    if (!session.empty() && std::find(draft.logFiles.begin(), draft.logFiles.end(), std::filesystem::path(session)) ==
                                draft.logFiles.end())
        draft.logFiles.emplace_back(session);
    std::optional<std::string> id = queueReport(config, draft);
    if (id) {
        log_stream::writeLine("REPORT auto queued id=" + *id + " kind=" + kindName(draft.kind));
        telemetry::wakeWorker();
    }
    return id;
}

void resetAutomaticSending() {
    std::lock_guard<std::mutex> lock(g_autoMutex);
    g_lastSent.clear();
    g_autoCount = 0;
}

}  // namespace problem_report

// A configuration that cannot be loaded counts as one that names no service.
bool canSendProblemReports() {
    try {
        return loadServiceConfig("studio").canSendReports();
    } catch (...) {
        return false;
    }
}
