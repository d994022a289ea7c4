#include "gpu/fence_wait.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "app/process/log_stream.h"
#include "gpu/debug_layer.h"
#include "gpu/gpu_result.h"

namespace gpu {
namespace {

constexpr std::uint32_t kSliceMs = 250;
std::atomic<std::uint64_t> staleWakeUps{0};
std::atomic<bool> longSubmissionLogged{false};

std::function<double(double)>& waitClock() {
    static std::function<double(double)> clock;
    return clock;
}

bool isPowerOfTwo(std::uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace

void setFenceWaitClock(std::function<double(double)> clock) { waitClock() = std::move(clock); }

double watchdogLimitSeconds(std::uint64_t submittedBytes) {
    const double seconds = envNumber("HALCYTE_GPU_WATCHDOG_S", 600);
    if (seconds == 0) return 0;
    return seconds + static_cast<double>(submittedBytes) * 60.0 / 1073741824.0;
}

double waitForFence(sgpu::Device* device, sgpu::Fence* fence, std::uint64_t target, sgpu::Event* event,
                    const char* label, std::uint64_t submittedBytes) {
    if (fence->getCompletedValue() >= target) {
        checkDeviceRemoved(device, label);
        return 0;
    }
    const auto start = std::chrono::steady_clock::now();
    const double limit = watchdogLimitSeconds(submittedBytes);
    auto elapsedSeconds = [&] {
        const double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return waitClock() ? waitClock()(real) : real;
    };
    std::uint32_t result = event->wait(kSliceMs);
    checkDeviceRemoved(device, label);
    double nextReport = 10;
    while (fence->getCompletedValue() < target) {
        if (result == sgpu::kWaitObject0) {
            const std::uint64_t count = staleWakeUps.fetch_add(1) + 1;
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
    if (elapsed >= 0.75 && elapsed < 10 && !longSubmissionLogged.exchange(true))
        log_stream::writeLine(std::string("GPU LONG SUBMISSION ") + label + " ms=" +
                              std::to_string(static_cast<long long>(elapsed * 1000)) +
                              " (one submission close to the 2 s Windows TDR limit on GPUs without fine preemption)");
    return elapsed * 1000;
}

}  // namespace gpu
