#pragma once
// From a failed operation to a queued report: the one entry the program calls when
// something goes wrong, and the policy for reports that leave without asking (at most 20
// per process, none for the same problem within 10 minutes, only with the user's consent).

#include "services/report/report_draft.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

struct ServiceConfig;

namespace problem_report {

// Keeps a draft of the failure as the pending draft (for a later "Send report...") and sends
// it automatically when the policy allows. `logFile` (may be empty) is attached before the
// session log. Never throws; a failure while reporting never reaches the caller.
void reportProblem(ProblemKind kind, std::string_view summary, std::string_view details,
                   const std::filesystem::path& logFile = {});

// Queues the draft as an automatic report (no names, no dump) when the configuration allows
// automatic reports and the policy does not decline, and wakes the usage worker. Returns the
// local identifier, or nothing. The policy's clock is the configuration's.
std::optional<std::string> sendAutomatically(const ServiceConfig& config, Draft draft);

// Forgets the policy's memory (keys, times and count), for tests.
void resetAutomaticSending();

}  // namespace problem_report

// True when the "studio" configuration names a service, so reports can be sent.
bool canSendProblemReports();
