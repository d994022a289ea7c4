#pragma once
// The record through which a background open or save reports its progress and learns that
// the user cancelled it or sent it to the background. The work side writes progress,
// status and done; the progress dialog reads them and writes cancelled and background.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace pui {

struct ProgressJob {
    std::atomic<double> progress{-1.0};  // 0 to 1; -1 while no total is known
    std::atomic<bool> done{false};
    std::atomic<bool> cancelled{false};
    std::atomic<bool> background{false};
    std::mutex mutex;  // guards status
    std::string status = "Preparing";
    std::uint64_t startTick = nowMs();
    // Called by the progress dialog on the UI thread at every tick (empty: nothing).
    std::function<void()> tick;

    void setStatus(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        status = text;
    }
    std::string statusText() {
        std::lock_guard<std::mutex> lock(mutex);
        return status;
    }
    static std::uint64_t nowMs() {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now().time_since_epoch())
                                              .count());
    }
};

}  // namespace pui
