#include "services/problem_report.h"

#include "app/process/log_stream.h"

namespace problem_report {

void reportProblem(int kind, std::string_view summary, std::string_view details, std::string_view context) {
    log_stream::Line("PROBLEM REPORT").field("kind", kind).text("summary", summary).text("context", context).write();
    if (!details.empty()) log_stream::Line("PROBLEM REPORT DETAILS").text("text", details).write();
}

}  // namespace problem_report
