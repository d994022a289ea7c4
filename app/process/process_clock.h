#pragma once
// The steady clock and sleep that the start gate and the exit sequence use, so tests
// can hand in their own and never wait for real time.

#include <chrono>
#include <functional>

namespace process_clock {

struct Clock {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
};

std::chrono::steady_clock::time_point now();
void sleep(std::chrono::milliseconds duration);

// Replaces the clock (empty members keep the real ones). Tests only.
void setForTests(Clock clock);

}  // namespace process_clock
