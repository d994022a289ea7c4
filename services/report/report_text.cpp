/*
 * Builds the plain text of a problem report: key lines first, then the user note, the details, a
 * crash tail, the log tails and an end mark. The draft's free text and the contents of its files
 * pass through one redactor on the way in. Logs come last because they divide what the earlier
 * sections leave of the size limit, and a final cut catches what that estimate missed.
 */
#include "services/report/report_documents.h"

#include "services/build_commit.h"
#include "services/device_id.h"
#include "services/problem_report_step.h"
#include "services/report/report_files.h"
#include "services/service_config.h"

#include <algorithm>

namespace problem_report {
namespace {

constexpr std::size_t kCrashTailBytes = 65536;
constexpr std::size_t kLogReserve = 512;
// The mark is 13 bytes long and so fits in the 16 held back for it; a longer mark needs a larger
// reserve, or a cut report could exceed its limit.
constexpr std::size_t kCutMarkReserve = 16;
constexpr std::string_view kCutMark = "\n=== cut ===\n";

bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// CR becomes LF, then every LF directly followed by another is dropped.
std::string singleLineFeeds(std::string text) {
    // Both halves of a CR LF become LF and then merge, so blank lines vanish too: "a\r\n\r\nb"
    // turns into four LFs between the letters, of which the last one stays.
    std::replace(text.begin(), text.end(), '\r', '\n');
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\n' && i + 1 < text.size() && text[i + 1] == '\n')) out.push_back(text[i]);
    return out;
}

// The end of a text longer than `share`: from just after the first LF at or past the cut,
// else from the first whole character at the cut.
std::string keepLast(const std::string& text, std::size_t share) {
    if (text.size() <= share) return text;
    // With "ab\ncdef\ngh" (10 bytes) and a share of 6 the cut is 4, inside "cdef"; the next LF is
    // at 7, so "gh" remains. The result can be much shorter than the share but never longer.
    std::size_t cut = text.size() - share;
    const std::size_t lf = text.find('\n', cut);
    if (lf != std::string::npos) return text.substr(lf + 1);
    while (cut < text.size() && isContinuation(text[cut])) ++cut;
    return text.substr(cut);
}

// A tail read from the middle of a file may start inside a character.
std::string fromWholeCharacter(std::string text) {
    // A UTF-8 character has at most three continuation bytes, so the scan stops there and leaves
    // the rest of a text in another encoding alone.
    std::size_t start = 0;
    while (start < text.size() && start < 3 && isContinuation(text[start])) ++start;
    return text.erase(0, start);
}

std::vector<std::filesystem::path> keptLogs(const Draft& draft) {
    std::vector<std::filesystem::path> kept;
    for (const auto& path : draft.logFiles) {
        // The error code overload turns a file that cannot be examined into a skipped one instead
        // of an exception. Duplicates are found by comparing paths as written, and the draft's
        // order is kept.
        std::error_code error;
        if (path.empty() || !std::filesystem::is_regular_file(path, error)) continue;
        if (std::find(kept.begin(), kept.end(), path) == kept.end()) kept.push_back(path);
    }
    return kept;
}

}  // namespace

ReportInputs currentReportInputs(const ServiceConfig& config) {
    ReportInputs inputs;
    inputs.facts = telemetry::systemFacts();
    inputs.factsJson = telemetry::systemFactsJson(inputs.facts);
    inputs.values = makeRedactionValues();
    inputs.currentStep = currentStep();
    inputs.buildCommit = buildCommit();
    inputs.deviceId = service::deviceId(config);
    return inputs;
}

std::string buildTextReport(const Draft& draft, const ServiceConfig& config, std::size_t limit) {
    // The JSON form of the facts and the device identifier stay unset here, because the text
    // report uses neither; currentReportInputs() fills them as well.
    ReportInputs inputs;
    inputs.facts = telemetry::systemFacts();
    inputs.values = makeRedactionValues();
    inputs.currentStep = currentStep();
    inputs.buildCommit = buildCommit();
    return buildTextReport(draft, config, limit, inputs);
}

std::string buildTextReport(const Draft& draft, const ServiceConfig& config, std::size_t limit,
                            const ReportInputs& inputs) {
    // One redactor serves all sections, since the report promises that the same N means the same
    // value throughout.
    ReportRedactor redact{draft.includeNames, inputs.values, {}};
    std::string text = "HALCYTE PROBLEM REPORT v1\n";
    appendKeyLine(text, "kind", kindName(draft.kind));
    appendKeyLine(text, "summary", redact.apply(oneLine(draft.summary)));
    appendKeyLine(text, "step", redact.apply(oneLine(draft.step.empty() ? inputs.currentStep : draft.step)));
    appendKeyLine(text, "app_version", config.appVersion);
    appendKeyLine(text, "build_commit", inputs.buildCommit);
    appendKeyLine(text, "client", config.client);
    appendKeyLine(text, "trigger", draft.automatic
                                       ? "auto (sent without asking; the user can turn it off in Preferences)"
                                       : "user (the user clicked Send)");
    appendKeyLine(text, "os", inputs.facts.os);
    appendKeyLine(text, "cpu", inputs.facts.cpu);
    appendKeyLine(text, "ram_mb", std::to_string(inputs.facts.ramMb));
    for (std::size_t i = 0; i < inputs.facts.gpus.size(); ++i) {
        const auto& gpu = inputs.facts.gpus[i];
        appendKeyLine(text, "gpu" + std::to_string(i),
                      gpu.name + " | driver " + gpu.driver + " | " + std::to_string(gpu.vramMb) + " MB");
    }
    for (const auto& [key, value] : draft.context) appendKeyLine(text, "context." + key, redact.apply(oneLine(value)));
    appendKeyLine(text, "redacted",
                  draft.includeNames
                      ? "no (the user agreed to send file and folder names)"
                      : "yes (folders and file names are <path#N.ext> / <file#N.ext>, scene names after name= / "
                        "material= / state= ... are <name#N>, <user>, <computer>, <email>; the same N is the same "
                        "value)");
    appendKeyLine(text, "created_at", formatUtcTime(config.now()));

    if (!draft.userNote.empty()) text.append("\n=== user note ===\n").append(redact.apply(draft.userNote)).append("\n");
    if (!draft.details.empty()) text.append("\n=== details ===\n").append(redact.apply(draft.details)).append("\n");
    if (!draft.crashFile.empty()) {
        const std::string crash = singleLineFeeds(readFileTail(draft.crashFile, kCrashTailBytes));
        text.append("\n=== crash (").append(leafNameUtf8(draft.crashFile)).append(") ===\n");
        text.append(redact.apply(crash)).append("\n");
    }

    const std::vector<std::filesystem::path> logs = keptLogs(draft);
    // For a limit of 100000 with 4000 bytes already written, 95488 remain after the reserve, so
    // two logs get 47744 each. The comparison comes first because the unsigned subtraction would
    // wrap. The reserve is for the log headings and the end mark.
    const std::size_t budget = limit > text.size() + kLogReserve ? limit - text.size() - kLogReserve : 0;
    const std::size_t share = budget / std::max<std::size_t>(1, logs.size());
    for (const auto& log : logs) {
        std::uint64_t total = 0;
        std::string tail = share ? fromWholeCharacter(readFileTail(log, share, &total)) : std::string();
        // Without a share no log is read, yet its heading still appears with "last 0" and the
        // file's real size, or 0 if that cannot be had.
        if (!share) {
            std::error_code error;
            const auto size = std::filesystem::file_size(log, error);
            total = error ? 0 : size;
        }
        // Redaction replaces names with placeholders that may be longer, so the tail is held to
        // its share again afterwards.
        tail = keepLast(redact.apply(tail), share);
        text.append("\n=== log: ").append(draft.includeNames ? log.string() : leafNameUtf8(log));
        // The first number counts the tail after redaction and trimming, not the bytes taken from
        // the file.
        text.append(" (last ").append(std::to_string(tail.size())).append(" of ").append(std::to_string(total));
        text.append(" bytes) ===\n").append(tail);
        if (text.back() != '\n') text.push_back('\n');
    }
    text.append("\n=== end ===\n");
    // Reached when the sections before the logs fill the limit by themselves, or when many log
    // headings outgrow their reserve.
    if (text.size() > limit) {
        text = std::string(cutOnWholeCharacter(text, limit - kCutMarkReserve));
        text.append(kCutMark);
    }
    return text;
}

}  // namespace problem_report
