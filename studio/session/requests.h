#pragma once
// The session loop's take of the panels' one-shot requests (edits, snapshots), each a
// guarded step.

class Renderer;
class StudioShell;

// Edits: material overrides, light overrides, viewer lights.
void applyEditRequests(Renderer& renderer, StudioShell& shell);
// Pictures of the viewport (only once the first frame is drawn): the snapshot, the
// selection outline capture and the render history's compare picture.
void applyPictureRequests(Renderer& renderer, StudioShell& shell, bool loaded);
