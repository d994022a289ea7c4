/*
 * Follows an export child from its first progress line to the texts shown at its end, with
 * PublishRun as the state all steps share. Repeated calls of pollPublishRun pass on a cancel, end
 * an overdue child and copy the log's progress into the job until the child has ended.
 * finishPublishRun then turns the exit code into a status line and box text and tidies up. Once
 * the run holds an exit code, no step asks the system for it again.
 */
#include "ui/documents/publish_run.h"

#include "app/process/log_stream.h"
#include "platform/os/child_process.h"
#include "storage/process_temp_folder.h"
#include "ui/documents/child_text.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

namespace documents {
namespace fs = std::filesystem;
namespace {

void removePublishWorkFolder(const fs::path& folder) {
    if (folder.empty()) return;
    for (int attempt = 0; attempt < 20; ++attempt) {
        std::error_code error;
        fs::remove_all(folder, error);
        // This call overwrites the error of remove_all, so a failed removal is tried again as long
        // as the folder exists. With 20 attempts and 100 ms after each, the loop sleeps two
        // seconds at most.
        const bool exists = fs::exists(folder, error);
        if (error || !exists) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace

void requestPublishCancel(PublishRun& run) {
    if (run.cancelSent) return;
    run.cancelSent = true;
    run.cancelRequestTick = pui::ProgressJob::nowMs();
    // The temporary stream creates the file and closes it at once. Nothing is written into it: its
    // existence is the request.
    std::ofstream(run.cancelFilePath, std::ios::binary | std::ios::trunc);
    log_stream::writeLine("PUBLISH PLAYER cancel requested");
}

void forceCancelIfOverdue(PublishRun& run) {
    if (!run.cancelSent || run.forced || run.pid < 0 || run.exitCode) return;
    // With a request at tick 10000 and a grace of 3000 ms, a call at 12999 returns here and one at
    // 13000 goes on.
    if (pui::ProgressJob::nowMs() - run.cancelRequestTick < kPublishCancelGraceMs) return;
    // One last look before the kill, so that a child that ended during the grace time keeps its
    // own exit code and is not logged as forced.
    run.exitCode = os_process::pollExit(run.pid, true);
    if (run.exitCode) return;  // it ended by itself in time
    run.forced = true;
    os_process::killGroup(run.pid);
    run.exitCode = os_process::waitExit(run.pid, 5000, true);
    log_stream::Line("PUBLISH PLAYER cancel forced")
        .field("after_ms", pui::ProgressJob::nowMs() - run.cancelRequestTick)
        .write();
}

bool pollPublishRun(PublishRun& run) {
    if (run.pid < 0 || !run.job) return false;
    pui::ProgressJob& job = *run.job;
    if (job.cancelled) requestPublishCancel(run);
    forceCancelIfOverdue(run);
    if (!run.exitCode) run.exitCode = os_process::pollExit(run.pid, true);
    if (run.exitCode) {
        // After any other code, progress and status keep their last values; finishPublishRun
        // supplies the reason.
        if (*run.exitCode == 0) {
            job.progress = 1.0;
            job.setStatus("Done");
        }
        job.done = true;
        return true;
    }
    if (std::optional<PublishProgress> read = readPublishProgress(run.logPath, run.reader)) {
        job.progress = read->progress;
        job.setStatus(read->status);
    } else if (job.progress < 0) {
        // Replaces the negative start value once; later polls without a progress line leave the
        // job's values alone.
        job.progress = 0.0;
        job.setStatus("Starting the export");
    }
    return false;
}

std::string backgroundStatusText(pui::ProgressJob& job) {
    // The cast cuts off decimals, so 0.427 shows as 42 %, and a progress that is still negative
    // shows as 0 %.
    return "Publishing for Player: " + job.statusText() + " \xC2\xB7 " +
           std::to_string(static_cast<int>(100.0 * std::max(job.progress.load(), 0.0))) + " %";
}

PublishEnd finishPublishRun(PublishRun& run, const fs::path& sweepRoot) {
    PublishEnd end;
    if (!run.exitCode && run.pid >= 0) run.exitCode = os_process::waitExit(run.pid, -1, true);
    end.code = run.exitCode.value_or(1);
    // Taken after the wait but before the clean-up, so the logged times leave out the removal of
    // folders.
    const std::uint64_t now = pui::ProgressJob::nowMs();
    log_stream::Line("PUBLISH PLAYER")
        .field("exit", end.code)
        .text("log", run.logPath.string())
        .field("ms", run.job ? now - run.job->startTick : 0)
        .write();
    // Success is tested before the cancel: a child that finished its package despite a late
    // request still counts as ready.
    if (end.code == 0) {
        end.kind = PublishEndKind::ready;
        std::error_code error;
        const std::uintmax_t size = fs::file_size(run.outputPath, error);
        end.statusText = "Published for Player: " + run.outputPath.filename().string();
        end.boxText = "The package is ready:\n" + run.outputPath.string() + "\n\nSize: " +
                      (error ? std::string("unknown") : std::to_string(size / 1048576)) +
                      " MB. Clients open it with Halcyte Player (double-click the file).\n\nShow it in the file manager?";
        removePublishWorkFolder(run.workFolder);
        return end;
    }
    if (run.cancelSent) {
        end.kind = PublishEndKind::canceled;
        end.statusText = "Publishing for Player was canceled; no file was written.";
        removePublishWorkFolder(run.workFolder);
        std::uint64_t swept = 0;
        if (!sweepRoot.empty()) {
            // The sweep is only housekeeping, so an exception from it must not change the outcome
            // of the cancel.
            try {
                swept = storage::sweepStaleTempFolders(sweepRoot);
            } catch (const std::exception&) {
            }
        }
        std::error_code error;
        log_stream::Line("PUBLISH PLAYER cancelled")
            .field("work_left", fs::exists(run.workFolder, error) ? 1 : 0)
            .field("swept_kb", swept / 1024)
            .field("forced", run.forced ? 1 : 0)
            .field("ms", now - run.cancelRequestTick)
            .write();
        return end;
    }
    end.kind = PublishEndKind::failed;
    std::string reason = lastLineStartingWith(run.logPath, "EXPORT FAILED");
    if (reason.empty()) reason = "The export process ended with code " + std::to_string(end.code) + ".";
    end.statusText = "Publish for Player failed.";
    end.boxText = reason + "\n\nLog: " + run.logPath.string();
    return end;
}

}  // namespace documents
