/*
 * Turns the crash files left in the logs folder into drafts and passes them to the automatic
 * sender when the configuration allows it. A ".offered" file beside a crash file carries the state
 * from one run to the next: crashDraftsIn skips a crash file that has one, and
 * offerPreviousCrashes has it written once the draft has been handled. Paths named inside a crash
 * file are checked before they enter a draft.
 */
#include "services/report/crash_drafts.h"

#include "app/process/log_stream.h"
#include "platform/os/file_time.h"
#include "services/report/private_files.h"
#include "services/report/report_files.h"
#include "services/report/report_flow.h"
#include "services/service_config.h"
#include "services/telemetry/worker.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <ctime>

namespace problem_report {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCrashPrefix = "viewer-crash-";
constexpr std::string_view kCrashMagic = "HALCYTE CRASH v1";
constexpr std::size_t kCrashTailBytes = 65536;

struct TimedDraft {
    Draft draft;
    std::int64_t time = INT64_MIN;
};

// The status is taken without following links, so a symbolic link gives false even when it points
// to a regular file. A missing file gives false too.
bool isPlainFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(fs::symlink_status(path, error));
}

// Compares text only, after "." and ".." are resolved, and does not look at the disk. A trailing
// slash counts as a difference. dumpOf uses it for whole file paths as well.
bool sameFolder(const fs::path& a, const fs::path& b) {
    return a.lexically_normal().native() == b.lexically_normal().native();
}

// A session log the crash file names, only when it is one of ours: a studio log in the logs
// folder. Any other path is left out, so a report never carries a file it was pointed at.
fs::path sessionLogOf(const std::string& value, const fs::path& logs) {
    if (value.empty()) return {};
    const fs::path path(value);
    const std::string name = path.filename().string();
    if (!path.is_absolute() || !sameFolder(path.parent_path(), logs)) return {};
    // "studio-" and ".log" make 11 bytes together, so at least one byte must stand between them.
    if (!name.starts_with("studio-") || !name.ends_with(".log") || name.size() <= 11) return {};
    return isPlainFile(path) ? path : fs::path();
}

// The dump beside the crash file (same name, ".dmp"); a "dump" value naming any other file is
// left out.
fs::path dumpOf(const std::string& value, const fs::path& crashFile) {
    fs::path beside = crashFile;
    beside.replace_extension(".dmp");
    if (!value.empty() && !sameFolder(fs::path(value), beside)) return {};
    return isPlainFile(beside) ? beside : fs::path();
}

}  // namespace

std::vector<Draft> crashDraftsIn(const fs::path& logs, long currentPid) {
    std::vector<TimedDraft> found;
    std::error_code error;
    if (logs.empty()) return {};
    // A folder that can't be opened gives no drafts, and an error on the way ends the walk with
    // the drafts found so far.
    for (fs::directory_iterator it(logs, error), end; !error && it != end; it.increment(error)) {
        const fs::path path = it->path();
        const std::string name = path.filename().string();
        if (!name.starts_with(kCrashPrefix) || path.extension() != ".txt") continue;
        // A separate error code, because `error` is the loop's condition and a failed probe must
        // not end the walk.
        std::error_code probe;
        if (fs::exists(fs::path(path.native() + ".offered"), probe)) continue;
        const std::string text = readFileTail(path, kCrashTailBytes);
        if (text.size() < kCrashMagic.size() || !text.starts_with(kCrashMagic)) continue;
        // The name "viewer-crash-412.txt" gives 412. Without digits after the prefix from_chars
        // leaves the -1, and the file counts as another process's.
        long pid = -1;
        const char* digits = name.data() + kCrashPrefix.size();
        std::from_chars(digits, name.data() + name.size(), pid);
        // A file with the running process's id is passed over without a mark, so a later run with
        // another id can still take it.
        if (pid == currentPid) continue;

        TimedDraft entry;
        Draft& draft = entry.draft;
        draft.kind = ProblemKind::crash;
        draft.crashFile = path;
        draft.summary = "Halcyte closed unexpectedly (" + readLineField(text, "what") + " " +
                        readLineField(text, "code") + " at " + readLineField(text, "address") + ")";
        draft.step = readLineField(text, "step");
        if (fs::path log = sessionLogOf(readLineField(text, "session_log"), logs); !log.empty())
            draft.logFiles.push_back(log);
        draft.dumpFile = dumpOf(readLineField(text, "dump"), path);
        entry.time = os_time::lastWriteFileTime(path);
        found.push_back(std::move(entry));
    }
    // Newest first; files with equal times keep the order of the folder walk.
    std::stable_sort(found.begin(), found.end(), [](const TimedDraft& a, const TimedDraft& b) { return a.time > b.time; });
    std::vector<Draft> drafts;
    for (auto& entry : found) drafts.push_back(std::move(entry.draft));
    return drafts;
}

std::vector<Draft> crashDraftsOfPreviousRun() { return crashDraftsIn(logsFolder(), static_cast<long>(::getpid())); }

int offerPreviousCrashes(const ServiceConfig& config) {
    const bool automatic = config.autoReports && config.canSendReports();
    int count = 0;
    for (const Draft& draft : crashDraftsOfPreviousRun()) {
        if (automatic) {
            // Only drafts the sender accepted are counted, while the event below goes out for each
            // draft: two crashes with one accepted give a count of 1 and two events.
            if (sendAutomatically(config, draft)) ++count;
            config.queueTelemetryEvent("crash_detected", {{"client", "studio"}});
        }
        // Outside the branch on purpose: a refused draft, or one found while automatic reports are
        // off, is marked too and does not come back at the next start.
        markCrashOffered(draft);
    }
    if (count > 0) log_stream::writeLine("REPORT auto crashes=" + std::to_string(count));
    // The "crash_detected" events came after the reports' wake: one more cycle takes them too.
    if (count > 0) telemetry::wakeWorker();
    return count;
}

void markCrashOffered(const Draft& draft) {
    if (draft.crashFile.empty()) return;
    // The suffix follows the full name, as in "viewer-crash-412.txt.offered", so the mark's
    // extension is not ".txt" and the folder walk ignores it.
    writePrivateFile(fs::path(draft.crashFile.native() + ".offered"),
                     formatUtcTime(static_cast<std::int64_t>(std::time(nullptr))) + "\n");
}

}  // namespace problem_report
