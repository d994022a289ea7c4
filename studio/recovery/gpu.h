#pragma once
// A lost GPU device: the studio state captured while the session unwinds, the decision to
// reopen the project in this process (at most three times in ten minutes, the second in
// safe mode) or to start the program again, and the restart itself.

#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/records/gpu_recovery_state.h"
#include "app/records/studio_project.h"

class Renderer;
class StudioShell;
struct SessionInputs;

// What the studio mode keeps across sessions for recoveries.
struct StudioRecovery {
    std::optional<GpuRecoveryState> captured;  // written while a session unwinds
    std::optional<GpuRecoveryState> replay;    // what the running session reopened
    std::optional<GpuRecoveryState> next;      // what the next session reopens
    std::deque<std::chrono::steady_clock::time_point> recent;  // in-process recoveries, oldest first
    std::int32_t lostReason = 0;  // the last loss that was not recovered
    bool lost = false;
    bool liveCapture = false;              // no restart in Live capture mode
    std::vector<std::string> arguments;    // the command line a restart repeats
};
StudioRecovery& studioRecovery();

// The clock, the device probe, the choice box and the process end (tests replace them).
struct RecoveryHooks {
    std::function<std::chrono::steady_clock::time_point()> clock;
    std::function<int(double seconds)> probe;     // 0 fresh, 1 still held, 2 timed out
    std::function<int(const std::string& text)> choice;  // 6 restart in safe mode, 7 close
    std::function<void(int code)> endProcess;
};
RecoveryHooks& recoveryHooks();

// While an exception leaves the session: when the renderer's device was removed, the state
// to reopen is captured (and written beside the process as a snapshot project);
// `highQuality`: the job of the high-quality render that was running (null when none).
void captureForGpuRecovery(Renderer& renderer, StudioShell& shell, const StudioProject& shown, bool liveLinked,
                           const RenderJobSpec* highQuality);

// After a session ended with `text`: true when the project is reopened in this process
// (`current` is then the project to open and the next session replays the state). May
// end the process to start it again.
bool recoverFromDeviceLoss(const std::string& text, bool isDeviceLost, std::optional<StudioProject>& current);

// The studio mode's answer to a session that ended with `error`: true when the studio goes
// on, with the project reopened after a device loss (the inputs carry the state to replay),
// the previous project restored or none (the empty studio); a device loss that could not be
// recovered throws its user text when nothing else takes it; false leaves the error to the caller.
bool reopenAfterSessionFailure(const std::exception& error, SessionInputs& in, std::optional<StudioProject>& current);

// Starts the program again on the state's project; returns false when it did not.
bool relaunchAfterDeviceLoss(const GpuRecoveryState& state, const char* why);

// The next session's first frame: the recovery's line and status text.
std::string recoveryReadyLine(const GpuRecoveryState& state, std::chrono::steady_clock::time_point now,
                              const CameraState& camera, const std::string& scene);
