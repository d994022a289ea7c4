#pragma once
// How long the session loop yields the UI thread after a presented frame: nothing while
// the studio is in front and no input waits, at least 30 ms when messages are queued, up
// to the unfocused yield when another program is in front, never past the frame-time cap.

#include <cmath>

struct FramePacingLimits {
    double inputWaitMs = 30;
    double capMinMs = 50, capMaxMs = 250;
    double unfocusedYieldMs = 0;  // HALCYTE_IDLE_YIELD_UNFOCUSED_MS, negative read as 0
};

// The process's limits (the unfocused yield read once from the environment).
const FramePacingLimits& framePacingLimits();

struct FramePacingPlan {
    double yieldMs = 0;
    double capMs = 0;
};

FramePacingPlan framePacingPlan(double frameMs, bool focused, bool messagesQueued, const FramePacingLimits& limits);

struct FramePacer {
    FramePacer(const FramePacingPlan& plan, const FramePacingLimits& limits)
        : yieldMs(plan.yieldMs), capMs(plan.capMs), inputWaitMs(limits.inputWaitMs), capMinMs(limits.capMinMs),
          waitUntilMs(plan.yieldMs) {}
    double remainingMs(double elapsedMs) const { return std::fmin(waitUntilMs, capMs) - elapsedMs; }
    // A sent message arrived: wait a little longer, never past the cap.
    void extend(double elapsedMs) { waitUntilMs = std::fmax(waitUntilMs, std::fmin(elapsedMs + inputWaitMs, capMs)); }

    double yieldMs, capMs, inputWaitMs, capMinMs, waitUntilMs;
};
