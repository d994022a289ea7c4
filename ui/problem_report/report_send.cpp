// Send: the queue, the upload beside the UI thread, the thanks.
#include "ui/problem_report/report_dialog.h"

#include "app/process/log_stream.h"
#include "app/process/switches.h"
#include "platform/wl/message_queue.h"
#include "services/problem_report_step.h"
#include "services/report/report_files.h"
#include "services/report/report_queue.h"
#include "services/report/report_upload.h"
#include "services/support_address.h"
#include "services/telemetry/worker.h"
#include "ui/problem_report/pumped_wait.h"
#include "ui/themed_dialog/themed_message_box.h"

#include <algorithm>
#include <future>
#include <memory>
#include <thread>

namespace ui_problem_report {
namespace {

// How long Send waits for the upload in the foreground: 12 s, or HALCYTE_REPORT_WAIT_S seconds
// (1 to 600) for a test that waits that time out.
std::chrono::seconds foregroundUpload() {
    return std::chrono::seconds(switches::integer("HALCYTE_REPORT_WAIT_S", 12, 1, 600));
}

// The upload pass of one Send; its result, when it finished within the foreground wait.
std::optional<problem_report::SendResult> uploadBesideUi(const ServiceConfig& config) {
    // Shared with the upload thread, so the result still has a place to be written when this
    // function has given up waiting and returned.
    auto result = std::make_shared<problem_report::SendResult>();
    std::promise<void> finished;
    // Taken before the promise moves into the thread's lambda; afterwards `finished` here has no
    // state to give a future from.
    std::future<void> done = finished.get_future();
    const wl::ThreadId ui = wl::currentThreadId();
    // The thread may outlive the caller's dialog data, hence its own copy of the config. The
    // lambda is mutable because set_value changes the captured promise.
    std::thread task([copy = config, result, finished = std::move(finished), ui]() mutable {
        *result = problem_report::uploadQueuedReports(copy);
        // The result is written first, the promise set second and the message posted last: a wait
        // woken by the message finds the future ready and the result complete.
        finished.set_value();
        wl::postThreadMessage(ui, wl::WM_NULL, 0, 0);  // wakes the wait for input
    });
    // After a timeout the thread object moves to a detached helper that joins it, since destroying
    // a std::thread that is still joinable terminates the process.
    if (waitWhilePumping(done, foregroundUpload())) {
        task.join();
        return *result;
    }
    // Still sending: it finishes in the background and its result is dropped.
    std::thread([task = std::move(task)]() mutable { task.join(); }).detach();
    return std::nullopt;
}

// One pass can send several queued reports, so the reference is looked up by local id. Empty means
// either that the pass did not finish in time or that this report was not among those sent.
std::string referenceOf(const std::optional<problem_report::SendResult>& result, const std::string& localId) {
    if (!result) return {};
    for (const auto& [local, reference] : result->sentReports)
        if (local == localId) return reference;
    return {};
}

}  // namespace

bool confirmAndSend(wl::WindowHandle owner, problem_report::Draft draft) {
    ReportDialogData data{std::move(draft), loadServiceConfig("studio")};
    // A draft that already names its step keeps it; the current step only fills a blank.
    if (data.draft.step.empty()) data.draft.step = problem_report::currentStep();
    const std::filesystem::path log = problem_report::sessionLogPath();
    if (!log.empty() && std::find(data.draft.logFiles.begin(), data.draft.logFiles.end(), log) == data.draft.logFiles.end())
        data.draft.logFiles.push_back(log);
    if (!runReportDialog(owner, data)) return false;

    // Queued before the upload starts, so a slow or unsuccessful upload still leaves the report
    // for a later pass. From here on the answer is true even when nothing has been sent yet.
    const std::optional<std::string> localId = problem_report::queueReport(data.config, data.draft);
    if (!localId) {
        const std::string text = "Halcyte could not prepare the report (the disk may be full). Use Feedback > Open logs "
                                 "folder and write to " + supportAddress() + ".";
        log_stream::Line("REPORT not queued").text("message", text).write();
        themedMessageBox(owner, text.c_str(), "Halcyte", wl::MB_OK | wl::MB_ICONWARNING);
        return false;
    }
    const std::string reference = referenceOf(uploadBesideUi(data.config), *localId);
    const std::string text = !reference.empty()
        ? "Thank you. The report was sent to Halcyte (reference " + reference + ")."
        : std::string("Thank you. The report is saved on this computer and Halcyte sends it as soon as the Halcyte "
                      "server can take it (you can keep working; nothing else is needed).");
    // Called whether or not a reference came back.
    telemetry::wakeWorker();
    log_stream::Line("REPORT dialog sent").field("id", *localId).text("reference", reference).text("message", text).write();
    themedMessageBox(owner, text.c_str(), "Halcyte", wl::MB_OK | wl::MB_ICONINFORMATION);
    return true;
}

void reportProblemFromMenu(wl::WindowHandle owner) {
    std::optional<problem_report::Draft> pending = problem_report::pendingDraft();
    (void)confirmAndSend(owner, pending ? std::move(*pending) : problem_report::Draft{});
}

}  // namespace ui_problem_report
