#pragma once
// The stage timing of a shell build: "name=ms" entries joined by blanks, each the whole
// milliseconds since the previous mark.

#include <chrono>
#include <cstdint>
#include <string>

namespace studio {

struct StageClock {
    std::string text;
    std::chrono::steady_clock::time_point mark = std::chrono::steady_clock::now();
};

// Appends the stage and answers messages other threads sent meanwhile (during a build).
void beginStartupStage(StageClock& clock, const char* name);
// The same without answering messages.
void endStartupStage(StageClock& clock, const char* name);
// The build hook's memory: whether a build hook is active, the answers it gave and the
// largest gap between them; `answering` is set while sent messages are being answered.
struct BuildHookState {
    bool active = false, answering = false;
    std::uint64_t lastTick = 0, maxGap = 0;
    int answers = 0;
    std::uintptr_t hook = 0;
};
BuildHookState& buildHookState();

// Answers messages sent to the UI thread's windows, at most every 30 ms, while a build
// hook is active.
void drainPendingMessages();

}  // namespace studio
