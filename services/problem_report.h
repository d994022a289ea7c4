#pragma once
// Problem reports: the entry the program calls when an operation fails
// (services/report/report_flow.h).

#include "services/report/report_flow.h"

#include <string_view>

namespace problem_report {

// The same with the kind as its number (ProblemKind: 0 crash, 1 scene_load, 2 live_link,
// 3 render, 4 user) and the log file as text.
inline void reportProblem(int kind, std::string_view summary, std::string_view details, std::string_view logFile) {
    reportProblem(static_cast<ProblemKind>(kind), summary, details, std::filesystem::path(logFile));
}

}  // namespace problem_report
