#pragma once
// The crashes of earlier runs: the crash files left in the logs folder become drafts at the
// next studio start, are sent automatically when allowed, and are marked offered either way.

#include "services/report/report_draft.h"

#include <filesystem>
#include <vector>

struct ServiceConfig;

namespace problem_report {

// One draft per crash file of another process that was not offered yet, newest first.
std::vector<Draft> crashDraftsOfPreviousRun();
// The same for a given logs folder and current process id.
std::vector<Draft> crashDraftsIn(const std::filesystem::path& logs, long currentPid);

// Sends the previous run's crashes when automatic reports are allowed and marks every one
// offered; returns how many were queued.
int offerPreviousCrashes(const ServiceConfig& config);

// Writes "<crash file>.offered" holding the UTC time and a LF.
void markCrashOffered(const Draft& draft);

}  // namespace problem_report
