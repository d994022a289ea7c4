#pragma once
// The two documents a problem report leaves the computer as: the text report ("log.txt") and
// the summary "report.json". Both pass their texts through the redaction unless the user
// chose to include names.

#include "services/report/redaction.h"
#include "services/report/report_draft.h"
#include "services/telemetry/system_facts.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct ServiceConfig;

namespace problem_report {

// What the documents read from the process; tests hand in their own.
struct ReportInputs {
    telemetry::SystemFacts facts;
    std::string factsJson;
    RedactionValues values;
    std::string currentStep;
    std::string buildCommit;
    std::string deviceId;
};

// This process's facts, redaction values, step, build commit and the configuration's device.
ReportInputs currentReportInputs(const ServiceConfig& config);

// The text report, at most `limit` bytes (at least 4096); ends in "\n=== cut ===\n" when the
// whole would not fit. Every cut ends on a whole UTF-8 character.
std::string buildTextReport(const Draft& draft, const ServiceConfig& config, std::size_t limit);
std::string buildTextReport(const Draft& draft, const ServiceConfig& config, std::size_t limit,
                            const ReportInputs& inputs);

// The compact "report.json"; bytes that are not UTF-8 become U+FFFD, so it is always written.
std::string buildReportJson(const Draft& draft, const ServiceConfig& config, const std::string& localId,
                            std::uint64_t logBytes, std::uint64_t dumpBytes);
std::string buildReportJson(const Draft& draft, const ServiceConfig& config, const std::string& localId,
                            std::uint64_t logBytes, std::uint64_t dumpBytes, const ReportInputs& inputs);

}  // namespace problem_report
