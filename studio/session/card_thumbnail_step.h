#pragma once
// The session's part of the live card thumbnails: the answers the decision needs from the
// studio, and after each presented viewport frame the capture the decision asks for.

class Renderer;
class StudioShell;
struct CameraState;

// Installs the idle-at-sample-limit answer the card thumbnail decision asks for.
void installCardThumbnailHooks();

// After a presented viewport frame (never one of a high-quality render) drawn from `drawn`:
// when the frame should become a card thumbnail, takes it from the renderer and stores it.
// A failed picture leaves the card without a thumbnail and shows "Camera preview failed: <what>" on the status line.
void offerFrameAsCardThumbnail(Renderer& renderer, StudioShell& shell, const CameraState& drawn);
