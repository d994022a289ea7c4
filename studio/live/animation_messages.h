#pragma once
// The host's animation messages in the session loop: a host animation (possibly in parts)
// and a host time go to the animation panel, a frame state either to a running host frame
// collection or to the live view; and once per iteration the host frame request that is due
// is sent.

#include <optional>
#include <string>

#include "live/link/request.h"
#include "ui/timeline/host_frames.h"

class LiveLinkSession;
class Renderer;

// Throws one sentence when the message cannot be taken (the host gets it as a refusal).
// `frameState` is the session's head of a frame state sent alone (the text is then
// {"frameState":…}), which spares reading the text again. False when the message was only a
// frame state the render collection took: nothing changed on screen. A taken frame state sent
// alone is not logged here: the caller answers it first, then logs it (logCollectedFrameState).
bool applyAnimationMessage(Renderer& renderer, const std::string& text,
                           const std::optional<LiveLinkRequest::FrameStateHead>& frameState = std::nullopt);

// A frame state sent alone, routed by its head: false when the render collection took it,
// true when the live view is to apply it.
bool routeFrameState(const std::string& text, const LiveLinkRequest::FrameStateHead& head);

// The log line of a frame state sent alone that the render collection took.
void logCollectedFrameState(const std::string& text, const LiveLinkRequest::FrameStateHead& head);

// Queues the host frame request due now, if any; the request when it goes out with the link's
// next send (logHostFrameRequest logs it).
std::optional<timeline::HostFrameRequest> queueHostFrameRequest(LiveLinkSession& link);
void logHostFrameRequest(const timeline::HostFrameRequest& request);

// Sends the host frame request due now, if any, and logs it when it went out.
void askHostFrames(LiveLinkSession& link);
