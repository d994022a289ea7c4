#pragma once
// What a Live Link request changes on the running renderer: the live update at the queue's
// head (every list checked before any is applied) and one part of a host animation.

#include <cstdint>
#include <string>

class LiveLinkSession;
class Renderer;
class StudioShell;

// Takes the update at the head and applies it. A refusal of any kind goes back to the host
// as its rejection (with the status line), and `seq` (the head's sequence) becomes -1. True
// when the renderer was handed scene changes (transforms, materials, lights, visibility, an
// environment map, clippers...), which only a traced frame shows; an update of the camera or
// the lighting alone, or one whose parts were all kept aside, hands it none.
bool applyLiveUpdate(LiveLinkSession& link, Renderer& renderer, StudioShell& shell, std::int32_t& seq);

// One animation part's text; its frame state, when it has one, is applied and logged.
// Throws one sentence when the part cannot be applied.
void applyAnimationPart(Renderer& renderer, const std::string& text);
