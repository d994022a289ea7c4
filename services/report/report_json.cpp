/*
 * Builds the summary document from the draft, the configuration and the process inputs. One
 * redactor serves the whole document, so a path that appears in both the summary and the note gets
 * the same number, and numbers follow the order of the apply calls. Fields keep the order in which
 * they are set here.
 */
#include "services/report/report_documents.h"

#include "services/build_commit.h"
#include "services/device_id.h"
#include "services/problem_report_step.h"
#include "services/report/report_files.h"
#include "services/service_config.h"

#include <nlohmann/json.hpp>

namespace problem_report {
namespace {

constexpr std::size_t kUserNoteBytes = 4000;

}  // namespace

std::string buildReportJson(const Draft& draft, const ServiceConfig& config, const std::string& localId,
                            std::uint64_t logBytes, std::uint64_t dumpBytes) {
    // queueReport calls the other overload with the inputs of its text report, so both documents
    // state the same facts.
    return buildReportJson(draft, config, localId, logBytes, dumpBytes, currentReportInputs(config));
}

std::string buildReportJson(const Draft& draft, const ServiceConfig& config, const std::string& localId,
                            std::uint64_t logBytes, std::uint64_t dumpBytes, const ReportInputs& inputs) {
    ReportRedactor redact{draft.includeNames, inputs.values, {}};
    nlohmann::ordered_json report;
    report["report_version"] = 1;
    report["product"] = "halcyte";
    report["local_id"] = localId;
    report["kind"] = kindName(draft.kind);
    report["summary"] = redact.apply(oneLine(draft.summary));
    report["step"] = redact.apply(oneLine(draft.step.empty() ? inputs.currentStep : draft.step));
    // Redaction comes before the cut: cut first, an e-mail address could lose its "@" at the
    // limit, and the part left over would no longer be recognised.
    report["user_note"] = std::string(cutOnWholeCharacter(redact.apply(draft.userNote), kUserNoteBytes));
    report["created_at"] = formatUtcTime(config.now());
    report["app_version"] = config.appVersion;
    report["build_commit"] = inputs.buildCommit;
    report["client"] = config.client;
    report["device_id"] = inputs.deviceId;
    report["platform"] = "linux-x64";
    // Parsing without exceptions: facts that are not valid JSON give a discarded value, which is
    // no object, and the report goes out without "system".
    nlohmann::ordered_json system = nlohmann::ordered_json::parse(inputs.factsJson, nullptr, false);
    if (system.is_object()) report["system"] = std::move(system);
    nlohmann::ordered_json context = nlohmann::ordered_json::object();
    // A repeated key keeps its first position and takes the last value.
    for (const auto& [key, value] : draft.context) context[key] = redact.apply(oneLine(value));
    report["context"] = std::move(context);
    report["redacted"] = !draft.includeNames;
    report["trigger"] = draft.automatic ? "auto" : "user";
    report["log_bytes"] = logBytes;
    report["has_dump"] = dumpBytes != 0;
    report["dump_bytes"] = dumpBytes;
    // Texts from outside may hold bytes that are not UTF-8: they become U+FFFD rather than
    // losing the report.
    return report.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace problem_report
