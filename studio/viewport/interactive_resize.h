#pragma once
// The session's side of the interactive resolution: what the viewport and the project
// tell it, the settled resize of the renderer once per loop pass, and the sizes it
// reports after each frame.

class Renderer;
class StudioShell;
struct StudioProject;

// Points the interactive resolution at this session's shell and project, and takes the
// project's choice; the command handler for the resolution button and menu joins the
// shell's chain once.
void attachInteractiveResolution(StudioShell& shell, const StudioProject& project);
void detachInteractiveResolution();

// A settled new size resizes the renderer ("INTERACTIVE RESIZE failed: " when it cannot);
// true when it resized.
bool applyInteractiveResize(Renderer& renderer, StudioShell& shell);

// While the viewport rests at its sample limit, a new wanted size wakes it.
bool resumeIdleForNewSize(const Renderer& renderer);

// After a frame: the sizes the status line and the button's tooltip show.
void reportInteractiveSizes(const Renderer& renderer);
