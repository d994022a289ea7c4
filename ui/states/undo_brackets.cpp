/*
 * Holds the bracket counters that the undo history updates, and times the labelled steps of a
 * state switch.
 */
#include "ui/states/undo_brackets.h"

#include "app/process/log_stream.h"

#include <chrono>
#include <cstdlib>

namespace {
UndoBracketCounts g_counts;

long long nowNs() {
    // The steady clock keeps a duration right when the system time is changed.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
}  // namespace

const UndoBracketCounts& undoBracketCounts() { return g_counts; }
UndoBracketCounts& mutableUndoBracketCounts() { return g_counts; }
void resetUndoBracketCounts() { g_counts = {}; }

bool stateProbeEnabled() {
    // Read once, so later changes to the variable have no effect; unset, empty or starting with
    // "0" means off.
    static const bool on = [] {
        const char* v = std::getenv("HALCYTE_STATE_PROBE");
        return v && *v && *v != '0';
    }();
    return on;
}

void startStateSwitchStep(StateSwitchStep& step, const char* label) {
    step.label = label ? label : "";
    step.startNs = nowNs();
}

void endStateSwitchStep(const StateSwitchStep& step) {
    // Counted even with the probe off.
    ++g_counts.switchStepsEnded;
    g_counts.lastSwitchStep = step.label;
    if (!stateProbeEnabled()) return;
    log_stream::writeLine("STATE SWITCH STEP " + log_stream::escapeValue(step.label) +
                          " ms=" + log_stream::formatDefault((nowNs() - step.startNs) / 1e6));
}
