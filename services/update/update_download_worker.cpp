/*
 * Runs one download as a thread body and reports to a window through the shared Worker's fields
 * and posted messages. workerProgress builds the callback that downloadUpdate calls along the way;
 * runDownloadWorker turns the returned path or the exception into one DownloadOutcome and posts it
 * at the end.
 */
#include "app/process/process_clock.h"
#include "platform/wl/message_queue.h"
#include "services/update/update_download.h"

#include <chrono>
#include <exception>

namespace halcyte_update {

namespace {

std::atomic<std::uint64_t> unposted{0};

std::uint64_t clockMs() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(process_clock::now().time_since_epoch()).count());
}

}  // namespace

ProgressFunction workerProgress(std::shared_ptr<halcyte_update_ui::Worker> worker) {
    return [worker](const Progress& progress) {
        if (!worker) return;
        // The counts are stored even when no message is posted, so the next message finds the
        // newest ones.
        worker->received.store(progress.received);
        worker->total.store(progress.total);
        // Stored one past the clock, so that 0 means "never posted" whatever the clock reads.
        const std::uint64_t stamp = clockMs() + 1;
        const std::uint64_t last = worker->lastProgressPost.load();
        // With a last stamp of 1001, stamps up to 1200 are dropped and 1201 posts.
        if (last != 0 && stamp - last < kProgressPostIntervalMs) return;
        worker->lastProgressPost.store(stamp);
        if (const wl::WindowHandle window = worker->messageWindow.load())
            wl::postMessage(window, kDownloadProgressMessage, 0, 0);
    };
}

void runDownloadWorker(std::unique_ptr<DownloadJob> job) {
    auto outcome = std::make_unique<DownloadOutcome>();
    outcome->version = job->version;
    // Without a worker there is no flag to cancel through, so this one stays false for the whole
    // run.
    std::atomic<bool> noCancel{false};
    const std::atomic<bool>& cancel = job->worker ? job->worker->cancel : noCancel;
    try {
        outcome->path = downloadUpdate(job->info, job->settings, job->file, workerProgress(job->worker), cancel).string();
        outcome->ok = true;
    } catch (const std::exception& error) {
        outcome->error = error.what();
    }
    const wl::WindowHandle window = job->worker ? job->worker->messageWindow.load() : 0;
    // The unique_ptr keeps ownership until the post has succeeded; without a window or after a
    // refused post it frees the outcome, and unposted counts it.
    if (window && wl::postMessage(window, kDownloadDoneMessage, 0, reinterpret_cast<std::intptr_t>(outcome.get()))) {
        outcome.release();  // the window owns it now
        return;
    }
    unposted.fetch_add(1);
}

std::uint64_t unpostedDownloadOutcomes() { return unposted.load(); }

}  // namespace halcyte_update
