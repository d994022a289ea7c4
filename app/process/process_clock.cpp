/*
 * Answers the time and sleeps through replaceable functions, falling back to the real steady clock
 * and thread sleep for whichever function is empty.
 */
#include "app/process/process_clock.h"

#include <mutex>
#include <thread>

namespace process_clock {
namespace {

std::mutex g_mutex;
Clock g_clock;

}  // namespace

std::chrono::steady_clock::time_point now() {
    std::function<std::chrono::steady_clock::time_point()> f;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Copied under the lock and called after it is released, so a replacement may itself call
        // into this clock.
        f = g_clock.now;
    }
    return f ? f() : std::chrono::steady_clock::now();
}

void sleep(std::chrono::milliseconds duration) {
    std::function<void(std::chrono::milliseconds)> f;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        f = g_clock.sleep;
    }
    if (f) f(duration);
    else std::this_thread::sleep_for(duration);
}

void setForTests(Clock clock) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_clock = std::move(clock);
}

}  // namespace process_clock
