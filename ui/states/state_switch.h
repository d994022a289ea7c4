#pragma once
// The bracket around every switch of what the viewport shows (a scene state, a camera with
// its states, a look): it starts the blend and probes the frames that follow until the
// image settles, writing "STATE SWITCH" lines.

#include <cstdint>
#include <string>

#include "renderer/frame/frame_work_stats.h"


// Only the outermost bracket acts. Callers close it on every exit path (StateSwitchScope).
void beginStateSwitch(const std::string& kind, const std::string& name);
void endStateSwitch();
int stateSwitchDepth();

struct StateSwitchScope {
    StateSwitchScope(const std::string& kind, const std::string& name) { beginStateSwitch(kind, name); }
    ~StateSwitchScope() { endStateSwitch(); }
    StateSwitchScope(const StateSwitchScope&) = delete;
    StateSwitchScope& operator=(const StateSwitchScope&) = delete;
};

// After every drawn frame: the accumulated samples and the frame's duration.
void probeStateSwitchFrame(std::uint32_t samples, double frameMs, const FrameWorkStats& stats);
// Probe on every frame (first twelve lines) when HALCYTE_STATE_PROBE asks; tests set it.
void setStateProbeVerbose(bool verbose);
bool stateSwitchProbeActive();
// Forgets the bracket, the probe and the switch counter (tests).
void resetStateSwitch();
