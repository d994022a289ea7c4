#include "services/telemetry/worker.h"

#include "app/process/log_stream.h"
#include "app/process/process_clock.h"
#include "services/report/report_upload.h"
#include "services/service_config.h"
#include "services/telemetry/recording.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace telemetry {
namespace {

constexpr std::int32_t kBatchSize = 200;
constexpr auto kCycleInterval = std::chrono::seconds(900);
// How often a wait looks at the process clock again, so a clock handed in by a test counts.
constexpr auto kWaitStep = std::chrono::milliseconds(200);

// What the detached worker waits on. Never destroyed: the worker waits until the process
// ends, and a condition variable's destructor in the static teardown of a process that
// returns from main would wait for it to stop waiting.
struct WorkerSync {
    std::mutex mutex;
    std::condition_variable wake;
    bool woken = false;
};

WorkerSync& workerSync() {
    static WorkerSync* const sync = new WorkerSync;
    return *sync;
}

// Waits until the process clock reaches `deadline` or the worker is woken.
void waitUntil(std::chrono::steady_clock::time_point deadline) {
    WorkerSync& s = workerSync();
    std::unique_lock<std::mutex> lock(s.mutex);
    while (!s.woken && process_clock::now() < deadline) s.wake.wait_for(lock, kWaitStep);
}

// `firstCycle`: the start delay counts from the start call, however late the thread runs.
void run(ServiceConfig config, std::chrono::steady_clock::time_point firstCycle) {
    waitUntil(firstCycle);
    while (true) {
        {
            WorkerSync& s = workerSync();
            std::lock_guard<std::mutex> lock(s.mutex);
            s.woken = false;
        }
        log_stream::writeLine(runCycle(config));
        waitUntil(process_clock::now() + kCycleInterval);
    }
}

}  // namespace

std::string runCycle(const ServiceConfig& config) {
    const FlushResult events = flush(config, kBatchSize);
    const problem_report::SendResult reports = problem_report::uploadQueuedReports(config);
    return "TELEMETRY flush events=" + events.status + " sent=" + std::to_string(events.sent) +
           " kept=" + std::to_string(events.kept) + " reports=" + reports.status +
           " sent=" + std::to_string(reports.sent) + " kept=" + std::to_string(reports.kept);
}

void start(std::string_view client, int delaySeconds) {
    if (!registerClient(client)) return;
    ServiceConfig config = loadServiceConfig(*registeredClient());
    if (config.apiBase.empty()) return;
    const auto firstCycle = process_clock::now() + std::chrono::seconds(std::max(delaySeconds, 0));
    std::thread(run, std::move(config), firstCycle).detach();
}

void wakeWorker() {
    WorkerSync& s = workerSync();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.woken = true;
    s.wake.notify_all();
}

}  // namespace telemetry
