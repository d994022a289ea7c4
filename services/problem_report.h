#pragma once
// Problem reports: what went wrong, filed for the user to look at or send. For now a report
// is one log line.

#include <string_view>

namespace problem_report {

// Kinds: 1 crash, 2 live link, 3 render.
// Logs "PROBLEM REPORT kind=<kind> summary=<summary> context=<context>"; the details follow
// as a "PROBLEM REPORT DETAILS" line. Values are escaped.
void reportProblem(int kind, std::string_view summary, std::string_view details, std::string_view context);

}  // namespace problem_report
