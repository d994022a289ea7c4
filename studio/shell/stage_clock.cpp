#include "studio/shell/stage_clock.h"

#include "platform/wl/message_queue.h"
#include "studio/shell/shell_state.h"

#include <algorithm>

namespace studio {

void endStartupStage(StageClock& clock, const char* name) {
    auto now = std::chrono::steady_clock::now();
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

void drainPendingMessages() {
    StudioShellState& s = shellState();
    if (!s.hookActive || s.hookAnswering) return;
    std::uint64_t now = wl::clockMs();
    if (now - s.hookLastTick < 30) return;
    s.hookMaxGap = std::max(s.hookMaxGap, now - s.hookLastTick);
    s.hookLastTick = now;
    ++s.hookAnswers;
    s.hookAnswering = true;
    s.drainGuard = true;
    // Sent messages are answered while the queue is looked at; nothing is taken.
    wl::Message m;
    wl::peekMessage(m, false);
    s.drainGuard = false;
    s.hookAnswering = false;
}

}  // namespace studio
