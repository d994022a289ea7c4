#pragma once
// The Live Link steps of the session loop: each iteration polls the connection, shows the
// host's activity, applies the request at the queue's head to the running renderer, and,
// once the frame that shows it was drawn, answers the host. Everything runs on the UI thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/records/studio_project.h"

class FadeSource;
class LiveLinkSession;
class Renderer;
class StudioShell;
struct SessionInputs;

struct LiveLoopState {
    // The sequence number of the request whose frame is awaited; -1 when none.
    std::int32_t seq = -1;
    // That request handed the renderer scene changes: only a traced frame answers it. Any
    // other is answered with the picture of a view resting at its sample limit.
    bool sceneEdited = false;
    std::uint64_t framesAnswered = 0;
    // A high-quality render holds the queue: nothing is taken while it runs.
    bool highQualityRender = false;
    // A host switch kept the shell's picture itself (or failed to): the session's end leaves it.
    bool switchKeptPicture = false;
};

// Reads the connection, the host's render request and add activity, and notes a host that
// left (the message once it stayed away 3 s). Then the pending sequence: true when the head
// is a switch request (the caller runs the host switch).
bool pollLiveLink(LiveLinkSession& link, StudioShell& shell, LiveLoopState& live,
                  std::chrono::steady_clock::time_point now);

// Animation parts, the live update at the head, and the answers of waiting requests that
// need no new frame. A refused request is answered with its text; the session goes on.
void applyLiveRequests(LiveLinkSession& link, Renderer& renderer, StudioShell& shell, LiveLoopState& live);

// Live capture: the folder the answered frames go to, and how many went there.
struct LiveFrameCapture {
    const std::filesystem::path& folder;
    std::uint32_t& count;
};
inline constexpr std::uint32_t kMaxLiveCaptures = 600;

// After a drawn frame: answers the request it shows (or only sends what waits). With a
// capture folder, the presented picture of each answered request is saved there first, up
// to 600 of them ("<ordinal>-seq-<seq>.png").
void answerLiveFrame(LiveLinkSession& link, Renderer& renderer, LiveLoopState& live,
                     const std::optional<LiveFrameCapture>& capture = std::nullopt);

// The host asked for another scene or project: true when the session ends for it (`result`
// set); on a failure the host gets the refusal, the current scene stays and the loop goes on.
// With the shell kept between scenes, `picture` is kept on screen until the next scene shows;
// a picture that cannot be read only logs "LIVE SWITCH KEEP SHELL failed: " and the switch goes on.
bool switchSceneForHost(LiveLinkSession& link, SessionInputs& in, StudioShell& shell, const StudioProject& current,
                        Renderer& renderer, FadeSource& picture, LiveLoopState& live,
                        std::optional<StudioProject>& result);

