/*
 * Empties the queue of problem reports in one pass: expired folders are deleted, the others are
 * posted as multipart bodies, and the HTTP status decides what follows. An accepted report is
 * recorded and removed, a refused one is dropped, and a status that concerns the service as a
 * whole ends the pass with the remaining folders untouched. The queue lives on disk, so a later
 * pass picks up what was left.
 */
#include "services/report/report_upload.h"

#include "app/process/log_stream.h"
#include "platform/os/file_time.h"
#include "services/report/multipart.h"
#include "services/report/private_files.h"
#include "services/report/report_draft.h"
#include "services/report/report_files.h"
#include "services/report/report_queue.h"
#include "services/service_client.h"
#include "services/service_config.h"
#include "services/telemetry/outbox.h"

#include <nlohmann/json.hpp>

#include <mutex>

namespace problem_report {
namespace {

namespace fs = std::filesystem;

constexpr std::int32_t kUploadTimeoutMs = 60000;
constexpr std::int64_t kMaxAgeSeconds = 2592000;  // 30 days

// Held for a whole pass, including the loading of the queue. A second caller waits and then reads
// the folders afresh, so it does not post what the first one has already sent and removed.
std::mutex g_uploadMutex;

struct Body {
    std::string bytes;
    std::string contentType;
    bool withDump = false;
};

Body requestBody(const fs::path& folder) {
    Body body;
    // The content type has to name the very boundary that separates the parts, so both are made
    // from this one string.
    const std::string boundary = "----HalcyteReport" + randomHex(12);
    MultipartWriter writer(body.bytes, boundary);
    writer.addPart("metadata", std::nullopt, "application/json; charset=utf-8", readWholeFile(folder / "report.json"));
    writer.addPart("log", "log.txt", "text/plain; charset=utf-8", readWholeFile(folder / "log.txt"));
    std::error_code error;
    const fs::path dump = folder / "crash.dmp";
    // symlink_status() does not follow links, so a link named crash.dmp is not taken for a dump
    // and its target is not sent.
    if (fs::is_regular_file(fs::symlink_status(dump, error))) {
        writer.addPart("dump", "crash.dmp", "application/octet-stream", readWholeFile(dump));
        body.withDump = true;
    }
    // The closing delimiter ends the multipart body and must come after the last part.
    body.bytes.append("--").append(boundary).append("--\r\n");
    body.contentType = "multipart/form-data; boundary=" + boundary;
    return body;
}

// "report_id", else "data"."report_id"; empty when the body does not say.
std::string reportIdOf(const std::string& answer) {
    // With exceptions turned off, malformed JSON gives a discarded value, which is not an object
    // and so ends in an empty id.
    const nlohmann::json root = nlohmann::json::parse(answer, nullptr, false);
    if (!root.is_object()) return {};
    std::string id;
    if (const auto it = root.find("report_id"); it != root.end() && it->is_string()) id = it->get<std::string>();
    if (id.empty())
        if (const auto data = root.find("data"); data != root.end() && data->is_object())
            if (const auto it = data->find("report_id"); it != data->end() && it->is_string()) id = it->get<std::string>();
    return id;
}

// The status word that stops a pass for an answer, or nullptr when the pass goes on.
const char* stopWord(int status) {
    // 501 must be tested before the range from 500 up, which would otherwise report it as
    // "offline". Status 0 covers a failed connection and also a request that ServiceClient turned
    // down before sending.
    if (status == 404 || status == 405 || status == 501) return "not_on_server";
    if (status == 0 || status >= 500) return "offline";
    if (status == 401) return "unauthorized";
    if (status == 429) return "rate_limited";
    return nullptr;
}

void recordAccepted(const ServiceConfig& config, const QueuedReport& report, const std::string& reportId,
                    SendResult& result) {
    nlohmann::ordered_json line{{"local_id", report.localId},
                                {"report_id", reportId},
                                {"kind", report.kind},
                                {"sent_at", formatUtcTime(config.now())}};
    // The record is written before the folder goes, so an exception while writing leaves the
    // report queued. Invalid UTF-8 is replaced rather than thrown on, and the compact dump keeps
    // the record on one line.
    appendPrivateFile(telemetry::outboxFolder(config) / "sent.jsonl",
                      line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
    removeFolder(report.folder);
    result.sentReports.emplace_back(report.localId, reportId);
    ++result.sent;
    log_stream::writeLine("REPORT sent local=" + report.localId + " id=" + log_stream::escapeValue(reportId));
    config.queueTelemetryEvent("report_sent", {{"kind", report.kind}});
}

}  // namespace

SendResult uploadQueuedReports(const ServiceConfig& config) {
    SendResult result;
    if (!config.canSendReports()) {
        result.status = "disabled";
        return result;
    }
    std::lock_guard<std::mutex> lock(g_uploadMutex);
    try {
        const std::vector<QueuedReport> queue = loadQueuedReports(config);
        if (queue.empty()) {
            result.status = "empty";
            return result;
        }
        ServiceClient client(config);
        result.status = "ok";
        const std::int64_t now = static_cast<std::int64_t>(os_time::fileTimeNow());
        const std::int64_t maxAge = kMaxAgeSeconds * static_cast<std::int64_t>(os_time::kFileTimeUnitsPerSecond);
        for (std::size_t i = 0; i < queue.size(); ++i) {
            const QueuedReport& report = queue[i];
            const std::int64_t written = os_time::lastWriteFileTime(report.folder / "report.json");
            // INT64_MIN is tested first, as subtracting it would overflow. A report without a
            // usable file time is removed just like an expired one.
            if (written == INT64_MIN || now - written > maxAge) {
                removeFolder(report.folder);
                continue;
            }
            ServiceResult answer;
            std::string responseBody;
            for (int attempt = 0; attempt < 2; ++attempt) {
                // The body is rebuilt for each attempt, so the second one finds crash.dmp gone
                // from the folder and leaves it out. A 413 for a body without a dump ends the loop
                // and counts as a refusal.
                const Body body = requestBody(report.folder);
                answer = client.authorizedRequest("POST", "/v1/reports", body.bytes, "", responseBody,
                                                  body.contentType, kUploadTimeoutMs);
                if (!(answer.httpStatus == 413 && body.withDump)) break;
                // Too large with its dump: once more without it.
                std::error_code error;
                fs::remove(report.folder / "crash.dmp", error);
            }
            result.httpStatus = answer.httpStatus;
            if (const char* stop = stopWord(answer.httpStatus)) {
                result.status = stop;
                // The report at hand counts as kept: with five queued and a stop at index 2, three
                // are kept.
                result.kept = static_cast<std::int32_t>(queue.size() - i);
                return result;
            }
            if (answer.ok) {
                recordAccepted(config, report, reportIdOf(responseBody), result);
            } else {
                // Other failures, such as 400, concern this report alone: it is deleted and not
                // offered again, and the pass goes on with its status still "ok".
                writeErrorLine("REPORT refused by the server (" + std::to_string(answer.httpStatus) + " " +
                               log_stream::escapeValue(answer.code) + "): " + report.localId + " dropped");
                removeFolder(report.folder);
            }
        }
        return result;
    } catch (...) {
        // Counts and ids gathered before the exception stay in the result.
        result.status = "error";
        return result;
    }
}

}  // namespace problem_report
