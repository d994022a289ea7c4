#pragma once
// The presentation watch: notices frames that were presented but never reach the screen
// (the swap chain's shown count stays behind its present count while the window is
// visible and the display refreshes) and tries to recover by laying the presentation
// window out again, backing off from 250 ms to 4000 ms.

#include <cstdint>
#include <functional>
#include <string>

struct PresentWatchInputs {
    double nowMs = 0;
    bool hasWindow = true;
    bool visible = true;            // the window and its root are shown and not minimised
    bool displayRefreshing = true;  // without a compositor's timing the display counts as refreshing
    bool composition = false;
    bool frameGeneration = false;   // the frame-generation presenter is active
};

struct PresentWatchHooks {
    std::function<void(const std::string&)> log;
    std::function<void(int attempt)> recover;        // may throw; the failure is logged
    std::function<void(const std::string&)> incident;  // the stall line of a long stall (first one only counts)
};

class PresentWatch {
public:
    // Reads HALCYTE_PRESENT_WATCH and HALCYTE_PRESENT_WATCH_IDLE_GAP_MS once, on first use.
    void watch(std::uint32_t newest, std::uint32_t shown, bool valid, const PresentWatchInputs& in,
               const PresentWatchHooks& hooks);
    int mode() const { return mode_; }  // -1 until the first use
    std::uint32_t attempts() const { return attempts_; }

private:
    int mode_ = -1;
    double idleGapMs_ = 1000;
    bool tracking_ = false, stallReported_ = false;
    std::uint32_t trackedShown_ = 0;
    double unshownSince_ = -1, nextRecovery_ = -1, lastVisible_ = -1;
    std::uint32_t attempts_ = 0;
};
