#pragma once
// Sending the queued problem reports to the service: one multipart POST to "/v1/reports"
// per report, oldest first, and the record of accepted reports in "sent.jsonl".

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct ServiceConfig;

namespace problem_report {

// What one upload pass did.
struct SendResult {
    std::int32_t sent = 0;        // reports the service accepted
    std::int32_t kept = 0;        // reports left when the pass stopped early (the current one and the rest)
    std::int32_t httpStatus = 0;  // status of the last answer; 0 when there was none
    std::string status;           // "ok", "disabled", "empty", "not_on_server", "offline", "unauthorized",
                                  // "rate_limited" or "error"
    std::vector<std::pair<std::string, std::string>> sentReports;  // (local id, service's report id)
};

// One pass over the queue; passes of different threads never overlap. Synchronous and
// network-bound; never throws.
SendResult uploadQueuedReports(const ServiceConfig& config);

}  // namespace problem_report
