#pragma once
// What the mode dispatch hands every session (it outlives one session), and the session
// loop's waits and clock, which tests and the benchmark replace.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/records/gpu_recovery_state.h"
#include "app/records/studio_project.h"

class Asset;
class LiveLinkSession;
class Renderer;
namespace texture_streaming {
class Streamer;
}

// Destroys a handed-over renderer where its type is complete.
struct HandedOverRendererDelete {
    void operator()(Renderer* renderer) const;
};

// What the mode dispatch hands every session; it outlives one session.
struct SessionInputs {
    int argc = 0;
    char** argv = nullptr;
    bool offline = true;
    bool liveOpened = false;
    std::uint16_t livePort = 0;
    LiveLinkSession* liveLink = nullptr;
    // A scene already read (a project switch): used instead of reading it again.
    std::unique_ptr<Asset> prefetchedScene;
    // A renderer built or refined for that scene by a progressive hand-over, adopted as it is;
    // and how the scene arrived (1 the final scene, 2 the early scene) for the first line.
    std::unique_ptr<Renderer, HandedOverRendererDelete> prebuiltRenderer;
    int progressiveArrival = 0;
    // The scene such a switch could not open, and why: announced again, it is not switched to.
    std::filesystem::path failedProgressiveScene;
    std::string failedProgressiveText;
    // The current project's state when the session ended for a switch.
    std::optional<StudioProject> lastSessionProject;
    // Set while a switch is in progress (the previous session ended by one).
    bool sceneSwitch = false;
    // The previous scene's frozen texture streamer, for the next renderer to adopt.
    std::shared_ptr<texture_streaming::Streamer> textureDonor;
    // When set, quitting does not start the exit watchdog.
    bool suppressExitWatchdog = false;
    // Live capture: the folder the frames answered to the host are saved in (empty: none),
    // and how many were saved.
    std::filesystem::path liveCaptureFolder;
    std::uint32_t liveCaptures = 0;
    // The state a session reopens after a lost GPU device (taken by that session).
    std::optional<GpuRecoveryState> recovery;
    // This process was started again after repeated device losses (its first session says so).
    bool relaunched = false;
    // Fault injection of the switch harness.
    bool injectRendererFailure = false;
    // A scene that fails to open may leave the studio empty instead of ending it.
    bool emptyStudioFallback = true;
};

// The loop's waits and clock (tests hand in their own).
struct SessionHooks {
    // Waits up to `ms` for input; true when input is available.
    std::function<bool(double ms)> waitForInput;
    // The foreground window belongs to this process.
    std::function<bool()> focused;
    // Input or a sent message is queued (the high word of the queue status).
    std::function<bool()> inputQueued;
    std::function<std::chrono::steady_clock::time_point()> clock;
    // Ends the session after this many drawn frames (0: never); the benchmark's stop.
    std::uint64_t stopAfterFrames = 0;
    // Sees the renderer after every drawn frame (tests and the benchmark read pictures).
    std::function<void(Renderer&)> afterFrame;
    // Runs on a background renderer build's thread before it starts (tests hold a build with it).
    std::function<void()> beforeBackgroundBuild;
};
SessionHooks& sessionHooks();
