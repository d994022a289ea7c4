/*
 * Keeps problem reports on disk, one folder each, from writing to listing and trimming.
 * queueReport creates the folder and writes the dump, the log and last report.json, which states
 * the sizes of the other two; loadQueuedReports skips a folder until that file parses as an
 * object. trimQueue then drops old reports. When a step fails after the folder exists, queueReport
 * removes it again and returns nothing.
 */
#include "services/report/report_queue.h"

#include "app/process/log_stream.h"
#include "platform/os/file_replace.h"
#include "platform/os/file_time.h"
#include "services/report/private_files.h"
#include "services/report/report_documents.h"
#include "services/report/report_files.h"
#include "services/service_config.h"
#include "services/telemetry/outbox.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace problem_report {
namespace {

namespace fs = std::filesystem;

// Copies the dump into the report folder; its size, or 0 with the reason on standard error.
std::uint64_t attachDump(const fs::path& dump, const fs::path& target) {
    // The starting text is the reason for the one case no branch below handles, a size above
    // kReportDumpLimit. The size is checked before reading, so a dump found too large is not
    // loaded into memory.
    std::string reason = "larger than the limit";
    struct stat st {};
    if (::stat(dump.c_str(), &st) != 0) {
        reason = std::strerror(errno);
    } else if (st.st_size == 0) {
        reason = "the dump is empty";
    } else if (static_cast<std::uint64_t>(st.st_size) <= kReportDumpLimit) {
        std::error_code error;
        if (!fs::is_regular_file(dump, error)) {
            reason = "not a regular file";
        } else {
            const std::string bytes = readWholeFile(dump);
            // A byte count other than the one stat gave means the file changed or was not read
            // whole; such a copy is refused and the target is removed.
            if (bytes.size() == static_cast<std::size_t>(st.st_size) && writePrivateFile(target, bytes))
                return bytes.size();
            reason = errno ? std::strerror(errno) : "the copy failed";
            fs::remove(target, error);
        }
    }
    writeErrorLine("REPORT dump not attached (" + reason + ")");
    return 0;
}

// Drops the oldest reports until at most 10 and 64 MiB remain; the new one always stays.
void trimQueue(const ServiceConfig& config, const std::string& newId) {
    const std::vector<QueuedReport> queue = loadQueuedReports(config);
    std::int64_t total = 0;
    for (const auto& report : queue) total += report.bytes;
    const std::size_t n = queue.size();
    for (std::size_t i = 0; i < n; ++i) {
        // With 12 small reports, 12 and 11 remain at i = 0 and 1, so two are dropped; at i = 2 the
        // remaining 10 fit and the loop ends. Both limits must hold.
        if (n - i <= kQueueMaxReports && total <= kQueueMaxBytes) break;
        // The order comes from file times, so after a clock change the new report may not be last.
        // Its identifier is about to be returned, so it must stay.
        if (queue[i].localId == newId) continue;
        removeFolder(queue[i].folder);
        writeErrorLine("REPORT queue full: dropped " + queue[i].localId);
        total -= queue[i].bytes;
    }
}

}  // namespace

fs::path reportsFolder(const ServiceConfig& config) {
    const fs::path outbox = telemetry::outboxFolder(config);
    // An empty folder is passed on as it is: joined with "reports" it would become a relative path
    // in the working directory.
    return outbox.empty() ? outbox : outbox / "reports";
}

std::vector<QueuedReport> loadQueuedReports(const ServiceConfig& config) {
    std::vector<QueuedReport> queue;
    const fs::path folder = reportsFolder(config);
    if (folder.empty()) return queue;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code entryError;
        // is_directory follows symbolic links, so links are ruled out first and a folder elsewhere
        // is never listed as a report.
        if (it->is_symlink(entryError) || !it->is_directory(entryError)) continue;
        const fs::path json = it->path() / "report.json";
        const nlohmann::json summary = nlohmann::json::parse(readWholeFile(json), nullptr, false);
        if (!summary.is_object()) continue;
        QueuedReport report;
        report.localId = it->path().filename().string();
        report.folder = it->path();
        if (const auto kind = summary.find("kind"); kind != summary.end() && kind->is_string())
            report.kind = kind->get<std::string>();
        report.time = os_time::lastWriteFileTime(json);
        report.bytes = folderFileBytes(it->path());
        queue.push_back(std::move(report));
    }
    // A time of INT64_MIN sorts first, so such a report is the first to be dropped; equal times
    // keep the directory's order.
    std::stable_sort(queue.begin(), queue.end(),
                     [](const QueuedReport& a, const QueuedReport& b) { return a.time < b.time; });
    return queue;
}

std::optional<std::string> queueReport(const ServiceConfig& config, const Draft& draft) {
    fs::path folder;
    try {
        const std::string id = "loc_" + randomHex(8);
        const fs::path reports = reportsFolder(config);
        if (reports.empty() || !makePrivateFolders(reports)) return std::nullopt;
        folder = reports / id;
        // mkdir fails when the name exists, so a report already there is neither overwritten nor
        // removed. Mode 0700 leaves the folder to its owner.
        if (::mkdir(folder.c_str(), 0700) != 0) return std::nullopt;

        const ReportInputs inputs = currentReportInputs(config);
        const std::string text = buildTextReport(draft, config, kReportTextLimit, inputs);
        std::uint64_t dumpBytes = 0;
        // Copied before report.json is built, which needs the size. A dump that cannot be attached
        // gives 0 and the report goes on without it.
        if (draft.attachDump && !draft.dumpFile.empty()) dumpBytes = attachDump(draft.dumpFile, folder / "crash.dmp");
        bool written = writePrivateFile(folder / "log.txt", text);
        if (written) {
            const std::string json = buildReportJson(draft, config, id, text.size(), dumpBytes, inputs);
            try {
                // Through a temporary sibling and a rename: the folder counts once this is whole.
                os_files::replaceFileContents(folder / "report.json", json, 0600);
            } catch (const std::exception&) {
                written = false;
            }
        }
        if (!written) {
            removeFolder(folder);
            return std::nullopt;
        }
        // Runs once the new report is complete, so that it counts towards the limits. An exception
        // from here on still reaches the catch, which removes the new report to match the empty
        // result.
        trimQueue(config, id);
        log_stream::writeLine("REPORT queued id=" + id + " kind=" + kindName(draft.kind) +
                              " log_bytes=" + std::to_string(text.size()) + " dump_bytes=" +
                              std::to_string(dumpBytes) + " redacted=" + (draft.includeNames ? "0" : "1"));
        return id;
    } catch (...) {
        if (!folder.empty()) removeFolder(folder);
        return std::nullopt;
    }
}

}  // namespace problem_report
