#pragma once
// Layer encoding holds back while the main program is starting (while any process holds
// the start gate), for at most HALCYTE_START_GATE_S seconds (default 30) counted from the
// first wait of the whole process. The run report prints the seconds paused.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace texc {

// What the gate needs of the world; tests hand in their own.
struct StartGateWorld {
    std::function<bool()> held;                                   // is the gate held now?
    std::function<std::chrono::steady_clock::time_point()> now;   // monotonic clock
    std::function<void(std::chrono::milliseconds)> sleep;          // waits between probes
    std::function<std::optional<std::string>()> limitText;         // HALCYTE_START_GATE_S
};

// The limit from the variable's text: 30 when unset, empty or 32 characters or longer;
// its decimal value otherwise, 0 when negative or unreadable.
double startGateLimit(const std::optional<std::string>& text);

class StartGate {
public:
    explicit StartGate(StartGateWorld world) : world_(std::move(world)) {}
    // Returns at once while the gate is free; otherwise polls every 50 ms until it is
    // free or the limit has passed since the first wait of this gate.
    void wait();
    // Seconds from the first wait's start to the end of the latest wait (0 when none waited).
    double pausedSeconds() const;

private:
    StartGateWorld world_;
    mutable std::mutex mutex_;
    double limit_ = -1;
    bool started_ = false;
    std::chrono::steady_clock::time_point firstWait_{};
    double paused_ = 0;
};

// The process's gate (the real lock probe, clock and sleep).
StartGate& processStartGate();
inline void waitStartGate() { processStartGate().wait(); }

}  // namespace texc
