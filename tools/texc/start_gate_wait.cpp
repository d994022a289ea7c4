/*
 * Holds callers back while the start gate is held, with one deadline shared by all callers of a
 * StartGate. The mutex guards the cached limit, the first start and the pause. It is released
 * while polling, so threads wait side by side.
 */
#include "tools/texc/start_gate_wait.h"

#include "app/process/start_gate.h"
#include "app/process/switches.h"

#include <cstdlib>
#include <thread>

namespace texc {

double startGateLimit(const std::optional<std::string>& text) {
    if (!text || text->empty() || text->size() >= 32) return 30.0;
    char* end = nullptr;
    const double v = std::strtod(text->c_str(), &end);
    // Written as !(v > 0) so that NaN also gives 0. Text after the number is ignored: "5s" gives
    // 5.
    if (end == text->c_str() || !(v > 0)) return 0.0;
    return v;
}

void StartGate::wait() {
    double limit;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (limit_ < 0) limit_ = startGateLimit(world_.limitText());
        limit = limit_;
    }
    if (limit <= 0 || !world_.held()) return;
    std::chrono::steady_clock::time_point first;
    {
        // With a limit of 30, a thread arriving 20 s after the first waiter waits at most 10 s.
        std::lock_guard<std::mutex> lock(mutex_);
        if (!started_) {
            started_ = true;
            firstWait_ = world_.now();
        }
        first = firstWait_;
    }
    for (;;) {
        if (!world_.held()) break;
        if (std::chrono::duration<double>(world_.now() - first).count() >= limit) break;
        world_.sleep(std::chrono::milliseconds(50));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Overwritten, not summed, so parallel waits count once.
    paused_ = std::chrono::duration<double>(world_.now() - firstWait_).count();
}

double StartGate::pausedSeconds() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return paused_;
}

StartGate& processStartGate() {
    static StartGate gate(StartGateWorld{
        [] { return isStartGateHeld(); },
        [] { return std::chrono::steady_clock::now(); },
        [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); },
        [] { return switches::text("HALCYTE_START_GATE_S"); },
    });
    return gate;
}

}  // namespace texc
