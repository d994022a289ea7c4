#pragma once
// The viewport while a command the session loop dispatched waits on the UI thread (the report
// dialog's upload): once per round of that wait, one frame traced from the live camera and
// presented, and nothing else (no loop step, no command, no input).

#include <chrono>
#include <functional>
#include <memory>

#include "platform/wl/wl_types.h"

class Renderer;
class StudioShell;

namespace studio {

// Marks the session loop's own dispatching of queued messages, between its steps, where every
// step's state is whole: only a wait reached from there draws.
class LoopDispatchScope {
public:
    LoopDispatchScope();
    ~LoopDispatchScope();
    LoopDispatchScope(const LoopDispatchScope&) = delete;
    LoopDispatchScope& operator=(const LoopDispatchScope&) = delete;
};

// While alive, each round of a wait draws one frame through `renderer` when the wait runs under
// a LoopDispatchScope, no modal window holds `root` (the studio's main window) disabled, and
// `drawable` answers true; the demo orbit moves on by the loop's `clock`. A frame that fails is
// logged and ends the frames until the loop dispatches again.
class WaitFrames {
public:
    using Clock = std::chrono::steady_clock::time_point (*)();
    WaitFrames(const std::unique_ptr<Renderer>& renderer, StudioShell& shell, wl::WindowHandle root, Clock clock,
               std::function<bool()> drawable);
    ~WaitFrames();
    WaitFrames(const WaitFrames&) = delete;
    WaitFrames& operator=(const WaitFrames&) = delete;
};

}  // namespace studio
