#pragma once
// The session loop's take of the panels' one-shot requests (edits, snapshots), each a
// guarded step.

#include <chrono>

class Renderer;
class StudioShell;

// Edits: material overrides, the material editor's layer query and water hints, light
// overrides, viewer lights.
void applyEditRequests(Renderer& renderer, StudioShell& shell);
// After a presented frame that began at `frameBegin`: how long the last material edit took to
// show ("MATERIAL EDIT FRAME").
void logMaterialEditFrame(std::chrono::steady_clock::time_point frameBegin);
// Pictures of the viewport (only once the first frame is drawn): the snapshot, the
// selection outline capture and the render history's compare picture.
void applyPictureRequests(Renderer& renderer, StudioShell& shell, bool loaded);
