/*
 * Runs one update check, turns an exception into an error outcome, and posts the outcome to the
 * worker's window, which must then free it; an outcome that cannot be posted is freed here and
 * counted.
 */
#include "services/update/update_worker.h"

#include "platform/wl/message_queue.h"

#include <exception>

namespace halcyte_update {

namespace {

std::atomic<std::uint64_t> unposted{0};

}  // namespace

void runCheckWorker(std::unique_ptr<CheckJob> job) {
    auto outcome = std::make_unique<CheckOutcome>();
    outcome->interactive = job->interactive;
    outcome->allowBlockingPrompt = job->allowBlockingPrompt;
    try {
        CheckOutcome result = checkForUpdate(job->info, job->settings, job->interactive, job->seams);
        // The assignment below replaces the whole outcome, so the two flags are copied over. They
        // were set before the call so that an error outcome carries them too.
        result.interactive = outcome->interactive;
        result.allowBlockingPrompt = outcome->allowBlockingPrompt;
        *outcome = std::move(result);
    } catch (const std::exception& error) {
        outcome->status = CheckStatus::Error;
        outcome->detail = error.what();
    }
    if (outcome->status != CheckStatus::Error && outcome->status != CheckStatus::Disabled)
        outcome->detail += "\x01" + job->settings.lastCheck;
    const wl::WindowHandle window = job->worker ? job->worker->messageWindow.load() : 0;
    if (window && wl::postMessage(window, kCheckDoneMessage, 0, reinterpret_cast<std::intptr_t>(outcome.get()))) {
        outcome.release();  // the window owns it now
        return;
    }
    unposted.fetch_add(1);
}

std::uint64_t unpostedCheckOutcomes() { return unposted.load(); }

}  // namespace halcyte_update
