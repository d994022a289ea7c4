/*
 * Warms up an OIDN device in the background and bounds the wait for single OIDN calls. The
 * prestart body creates the device first, sleeps until a frame size or a cancel arrives, then runs
 * one filter whose image is thrown away. Steps work in pairs: guardedStepWorker stores a result
 * and waitForOidnStep waits for it on the same state. Both halves set `done` last, under the
 * mutex.
 */
#include "denoise/oidn_steps.h"

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "app/process/log_stream.h"
#include "app/process/switches.h"
#include "platform/os/ascii_text.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kBelowNormalNice = 5;
// Caps a single sleep, not the deadline: waitForOidnStep loops, so two days left become two waits.
constexpr double kMaxWaitMs = 86400000.0;  // one day per wait

long long wholeMs(SteadyClock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

}  // namespace

bool oidnPreferCpu() {
    const auto value = switches::text("OIDN_DEFAULT_DEVICE");
    return value && ascii_text::toLower(*value) == "cpu";
}

void oidnPrestartThread(OidnPrestart& state, const OidnDevice& device, bool preferCpu,
                        std::chrono::milliseconds waitLimit) {
    // Below normal priority: the trace keeps the processor first (best effort).
    setpriority(PRIO_PROCESS, 0, kBelowNormalNice);
    const auto start = SteadyClock::now();
    try {
        long long initMs = 0;
        std::string error;
        // A device that already exists is used as it is, and the log then shows init_ms=0.
        bool ready = device.hasDevice();
        if (!ready) {
            const auto t0 = SteadyClock::now();
            ready = device.createDevice(preferCpu, error);
            initMs = wholeMs(SteadyClock::now() - t0);
        }
        log_stream::writeLine("OIDN PRESTART device " +
                              (ready ? "ready " + log_stream::escapeValue(device.description())
                                     : "failed: " + log_stream::escapeValue(error)) +
                              " init_ms=" + std::to_string(initMs));
        // Zeros stand for no size: after a timeout or a cancel they remain, and the filter run is
        // skipped.
        int width = 0, height = 0;
        bool guides = false;
        {
            std::unique_lock<std::mutex> lock(state.mutex);
            // The predicate is tested before sleeping, so a size handed over during device
            // creation is picked up at once.
            state.condition.wait_for(lock, waitLimit, [&] { return state.requested || state.cancelled; });
            if (state.requested && !state.cancelled) {
                width = state.width;
                height = state.height;
                guides = state.guides;
            }
        }
        if (ready && width > 0 && height > 0) {
            const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
            const std::vector<float> colour(pixels * 4, 0.0f);
            std::vector<float> guide;
            // Both guides share one block, albedo first: at 1920x1080 the normals start at float
            // 8,294,400.
            if (guides) guide.assign(pixels * 8, 0.0f);
            std::vector<float> output;
            double setupMs = 0;
            std::string filterError;
            const bool ran = device.runFilter(colour, guides ? guide.data() : nullptr,
                                              guides ? guide.data() + pixels * 4 : nullptr, width, height, output,
                                              setupMs, filterError);
            log_stream::writeLine("OIDN PRESTART " +
                                  (ran ? std::string("ready") : "filter failed: " + log_stream::escapeValue(filterError)) +
                                  " " + std::to_string(width) + "x" + std::to_string(height) +
                                  " guides=" + (guides ? "1" : "0") +
                                  " setup_ms=" + std::to_string(std::llround(setupMs)) +
                                  " total_ms=" + std::to_string(wholeMs(SteadyClock::now() - start)));
        }
    } catch (const std::exception& e) {
        log_stream::writeLine("OIDN PRESTART failed: " + log_stream::escapeValue(e.what()));
    }
    // Outside the try block, so a caught failure gets here too and waiters are not left asleep.
    std::lock_guard<std::mutex> lock(state.mutex);
    state.done = true;
    state.condition.notify_all();
}

// The step runs without the lock, so a waiter can reach its deadline while the call is still busy.
void guardedStepWorker(const std::shared_ptr<OidnStepState>& state, const std::function<bool(std::string&)>& step) {
    std::string message;
    bool ok = false;
    try {
        ok = step(message);  // an empty function throws std::bad_function_call
    } catch (const std::exception& e) {
        message = e.what();
        ok = false;
    }
    std::lock_guard<std::mutex> lock(state->mutex);
    state->ok = ok;
    state->message = std::move(message);
    state->done = true;
    state->condition.notify_all();
}

bool waitForOidnStep(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, double seconds,
                     const OidnStepState& state) {
    const auto now = SteadyClock::now();
    auto deadline = now;
    if (seconds > 0) {
        const double ns = seconds * 1e9;
        // Compared before the cast, because converting a double beyond the clock's range is
        // undefined; 1e12 seconds simply becomes the latest time point.
        const double room = static_cast<double>((SteadyClock::time_point::max() - now).count());
        deadline = ns >= room ? SteadyClock::time_point::max()
                              : now + std::chrono::duration_cast<SteadyClock::duration>(
                                          std::chrono::duration<double, std::nano>(ns));
    }
    if (state.done) return true;
    for (;;) {
        const auto t = SteadyClock::now();
        if (deadline <= t) break;
        // Rounded up so that 0.3 ms left sleeps 1 ms instead of spinning on waits of zero.
        const double remainingMs =
            std::min(std::ceil(std::chrono::duration<double, std::milli>(deadline - t).count()), kMaxWaitMs);
        const auto status = condition.wait_for(lock, std::chrono::milliseconds(static_cast<long long>(remainingMs)));
        if (status == std::cv_status::no_timeout && state.done) return true;
    }
    // A step that finished just as the wait timed out still counts.
    return state.done;
}
