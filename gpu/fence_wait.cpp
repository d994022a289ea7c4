/*
 * Blocks a thread until a fence reaches a value, sleeping in short slices between which it looks
 * for a removed device, reports progress and applies the watchdog. One process-wide Service links
 * the thread that made a FenceWaitService with wakeFenceWait: for the length of a wait, ServedWait
 * publishes the event a wake has to set, and the loop in waitForFence then runs the callback and
 * goes back to sleep. Only the fence value tells that the GPU is done, since a wake sets the same
 * event.
 */
#include "gpu/fence_wait.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "app/process/log_stream.h"
#include "gpu/debug_layer.h"
#include "gpu/gpu_result.h"

namespace gpu {
namespace {

// Longest single sleep, and so roughly how late a removal, a due progress line or the watchdog is
// noticed.
constexpr std::uint32_t kSliceMs = 250;
std::atomic<std::uint64_t> staleWakeUps{0};
std::atomic<bool> longSubmissionLogged{false};

std::function<double(double)>& waitClock() {
    static std::function<double(double)> clock;
    return clock;
}

// v & (v - 1) clears the lowest set bit: 8 & 7 is 0, while 6 & 5 leaves 4. Used to log stale
// wake-ups 1, 2, 4, 8 and so on, so that a long run of them does not flood the log.
bool isPowerOfTwo(std::uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// The serving thread, the event its fence wait blocks on now (none between waits) and whether
// a wake came since it last served.
struct Service {
    std::mutex mutex;
    std::thread::id thread;
    std::function<void()> serve;
    sgpu::Event* waiting = nullptr;
    bool woken = false;
};

Service& service() {
    static Service s;
    return s;
}

// The serving thread's side of one fence wait: it names the event the wait blocks on, so that
// a wake sets it, and runs the service for the wakes that came. A wait inside the service's
// own work is not served again.
class ServedWait {
public:
    explicit ServedWait(sgpu::Event* event) {
        Service& s = service();
        std::lock_guard lock(s.mutex);
        serving_ = s.serve && s.thread == std::this_thread::get_id() && !s.waiting;
        if (serving_) s.waiting = event;
    }
    ~ServedWait() {
        if (!serving_) return;
        Service& s = service();
        // Once this lock is released no wake can reach the event through the service, so the event
        // need not outlive the wait, even one that ends by an exception.
        std::lock_guard lock(s.mutex);
        s.waiting = nullptr;
    }
    ServedWait(const ServedWait&) = delete;
    ServedWait& operator=(const ServedWait&) = delete;

    // Runs the service when a wake came: true then (a set event was that wake, not the fence).
    bool serveWakes() {
        if (!serving_) return false;
        std::function<void()> serve;
        {
            Service& s = service();
            std::lock_guard lock(s.mutex);
            if (!std::exchange(s.woken, false)) return false;
            serve = s.serve;
        }
        // Runs a copy with the mutex released: the callback may itself wait on a fence or cause a
        // wake, and both lock this non-recursive mutex.
        serve();
        return true;
    }

private:
    bool serving_ = false;
};

}  // namespace

FenceWaitService::FenceWaitService(std::function<void()> serve) {
    Service& s = service();
    std::lock_guard lock(s.mutex);
    s.thread = std::this_thread::get_id();
    s.serve = std::move(serve);
    s.woken = false;
}

FenceWaitService::~FenceWaitService() {
    Service& s = service();
    std::lock_guard lock(s.mutex);
    s.thread = std::thread::id();
    s.serve = nullptr;
    s.waiting = nullptr;
    s.woken = false;
}

void wakeFenceWait() {
    Service& s = service();
    std::lock_guard lock(s.mutex);
    // Without a service the wake is dropped, not kept for a later one.
    if (!s.serve) return;
    s.woken = true;
    if (s.waiting) s.waiting->set();
}

void setFenceWaitClock(std::function<double(double)> clock) { waitClock() = std::move(clock); }

double watchdogLimitSeconds(std::uint64_t submittedBytes) {
    const double seconds = envNumber("HALCYTE_GPU_WATCHDOG_S", 600);
    // Zero switches the watchdog off whatever the size. Otherwise 2 GiB at the default setting
    // give 600 + 120 = 720 s.
    if (seconds == 0) return 0;
    return seconds + static_cast<double>(submittedBytes) * 60.0 / 1073741824.0;
}

double waitForFence(sgpu::Device* device, sgpu::Fence* fence, std::uint64_t target, sgpu::Event* event,
                    const char* label, std::uint64_t submittedBytes) {
    if (fence->getCompletedValue() >= target) {
        // Checked even though the target is reached, so that a lost device throws here instead of
        // passing for finished work.
        checkDeviceRemoved(device, label);
        return 0;
    }
    const auto start = std::chrono::steady_clock::now();
    const double limit = watchdogLimitSeconds(submittedBytes);
    auto elapsedSeconds = [&] {
        const double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return waitClock() ? waitClock()(real) : real;
    };
    ServedWait served(event);
    // A wake that came between waits set the flag but no event, so it is served before the first
    // sleep. The event is already registered by then, and a later wake cuts that sleep short.
    served.serveWakes();
    std::uint32_t result = event->wait(kSliceMs);
    checkDeviceRemoved(device, label);
    double nextReport = 10;
    while (fence->getCompletedValue() < target) {
        // A wake for the serving thread sets the event too: it is served, and the wait goes on.
        const bool wake = served.serveWakes();
        if (result == sgpu::kWaitObject0) {
            // A served wake counts as 0, which is no power of two, and so logs nothing.
            const std::uint64_t count = wake ? 0 : staleWakeUps.fetch_add(1) + 1;
            if (isPowerOfTwo(count))
                log_stream::writeLine(std::string("GPU WAIT stale wake-up ") + label + " count=" + std::to_string(count) +
                                      " (fence below target; waiting on, the GPU still runs this list)");
        } else if (result != sgpu::kWaitTimeout) {
            throw std::runtime_error(std::string(label) + ": fence wait failed");
        }
        const double elapsed = elapsedSeconds();
        if (elapsed >= nextReport) {
            log_stream::writeLine(std::string("GPU WAIT ") + label + " seconds=" +
                                  std::to_string(static_cast<long long>(elapsed)) + " (the GPU is busy; still waiting" +
                                  (limit > 0 ? ", watchdog " + std::to_string(static_cast<long long>(limit)) + " s"
                                             : std::string(", no watchdog")) +
                                  ")");
            nextReport += 10;
        }
        if (limit > 0 && elapsed > limit)
            throw std::runtime_error(std::string("GPU busy: ") + label + " did not finish in " +
                                     std::to_string(static_cast<long long>(elapsed)) +
                                     " s (another program may be using the GPU heavily)");
        result = event->wait(kSliceMs);
        checkDeviceRemoved(device, label);
    }
    const double elapsed = elapsedSeconds();
    if (elapsed >= 10) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f", elapsed);
        log_stream::writeLine(std::string("GPU WAIT ") + label + " done seconds=" + seconds);
    }
    // The exchange comes last, so that only a wait within this range uses up the one line per
    // process; from 10 s on, the line above has reported the wait.
    if (elapsed >= 0.75 && elapsed < 10 && !longSubmissionLogged.exchange(true))
        log_stream::writeLine(std::string("GPU LONG SUBMISSION ") + label + " ms=" +
                              std::to_string(static_cast<long long>(elapsed * 1000)) +
                              " (one submission close to the 2 s Windows TDR limit on GPUs without fine preemption)");
    return elapsed * 1000;
}

}  // namespace gpu
