#pragma once
// The start gate: while a studio starts (until its first frame) it holds the gate
// "HalcyteViewerStarting", a shared lock file in the runtime folder. The texture
// compressor and the camera-card thumbnails hold back while any process holds it.

#include <filesystem>
#include <string_view>

inline constexpr std::string_view kStartGateName = "HalcyteViewerStarting";

// Takes the gate if this process does not hold it; logs "START GATE held reason=".
// Nothing is logged when it was held already or could not be taken.
void holdStartGate(std::string_view reason);

// Releases the gate if this process holds it; logs "START GATE released reason=
// held_ms=" with the held time rounded to the nearest millisecond.
void releaseStartGate(std::string_view reason);

// True while any process holds the gate (the probe of the texture compressor).
bool isStartGateHeld();

// The gate's lock file in the runtime folder.
std::filesystem::path startGateLockFile();

// The two guards of a studio session: when it ends, also by an exception, the gate is
// released with "session-ended" and the scene statistics provider is cleared.
class SessionEndGuard {
public:
    SessionEndGuard() = default;
    ~SessionEndGuard();
    SessionEndGuard(const SessionEndGuard&) = delete;
    SessionEndGuard& operator=(const SessionEndGuard&) = delete;
};
