/*
 * Builds the text of stage timings and lets the UI thread answer sent messages between stages; one
 * process-wide record throttles those answers and blocks nesting.
 */
#include "studio/shell/stage_clock.h"

#include "platform/wl/message_queue.h"

#include <algorithm>

namespace studio {

void endStartupStage(StageClock& clock, const char* name) {
    auto now = std::chrono::steady_clock::now();
    // Milliseconds are truncated, so a stage of 12.9 ms is written as 12.
    long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - clock.mark).count();
    if (!clock.text.empty()) clock.text += ' ';
    clock.text += name;
    clock.text += '=';
    clock.text += std::to_string(ms);
    clock.mark = now;
}

void beginStartupStage(StageClock& clock, const char* name) {
    endStartupStage(clock, name);
    drainPendingMessages();
}

BuildHookState& buildHookState() {
    static BuildHookState state;
    return state;
}

void drainPendingMessages() {
    BuildHookState& s = buildHookState();
    // Handling a sent message can lead back here; `answering` makes that inner call return at once
    // instead of peeking again.
    if (!s.active || s.answering) return;
    std::uint64_t now = wl::clockMs();
    if (now - s.lastTick < 30) return;
    s.maxGap = std::max(s.maxGap, now - s.lastTick);
    s.lastTick = now;
    ++s.answers;
    s.answering = true;
    // Sent messages are answered while the queue is looked at; nothing is taken.
    wl::Message m;
    wl::peekMessage(m, false);
    s.answering = false;
}

}  // namespace studio
