#pragma once
// The host's animation messages in the session loop: a host animation (possibly in parts)
// and a host time go to the animation panel, a frame state either to a running host frame
// collection or to the live view; and once per iteration the host frame request that is due
// is sent.

#include <string>

class LiveLinkSession;
class Renderer;

// Throws one sentence when the message cannot be taken (the host gets it as a refusal).
void applyAnimationMessage(Renderer& renderer, const std::string& text);

// Sends the host frame request due now, if any, and logs it when it went out.
void askHostFrames(LiveLinkSession& link);
