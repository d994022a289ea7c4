/*
 * Turns the last frame's time, focus and queued input into a yield and its cap, with limits parsed
 * once per process.
 */
#include "studio/session/frame_pacing.h"

#include <algorithm>
#include <cstdlib>

#include "app/process/switches.h"

const FramePacingLimits& framePacingLimits() {
    static const FramePacingLimits limits = [] {
        FramePacingLimits l;
        const auto text = switches::text("HALCYTE_IDLE_YIELD_UNFOCUSED_MS");
        if (text && !text->empty()) {
            char* end = nullptr;
            const double ms = std::strtod(text->c_str(), &end);
            // When no number was read, end still equals the start; then, as for inf or nan, the
            // default stays.
            if (end != text->c_str() && std::isfinite(ms)) l.unfocusedYieldMs = std::max(ms, 0.0);
        }
        return l;
    }();
    return limits;
}

FramePacingPlan framePacingPlan(double frameMs, bool focused, bool messagesQueued, const FramePacingLimits& limits) {
    FramePacingPlan plan;
    plan.capMs = std::clamp(frameMs, limits.capMinMs, limits.capMaxMs);
    plan.yieldMs = focused ? 0.0 : std::min(std::max(frameMs, 0.0), limits.unfocusedYieldMs);
    if (messagesQueued) plan.yieldMs = std::max(plan.yieldMs, limits.inputWaitMs);
    // The cap comes last so it wins: unfocused with a 1000 ms limit, a 400 ms frame yields 250.
    plan.yieldMs = std::min(plan.yieldMs, plan.capMs);
    return plan;
}
