#pragma once
// The studio's side of the render region: what the region module asks of the studio (the
// viewport, its render frame, the overlay, the status line), the Region menu's commands in
// the shell's chain, and the region the viewport renderer takes before each frame.

class Renderer;

// Fills the region module's host, joins the command chain and opens the render history
// dialog for the session loop's picture (once per program run).
void attachRenderRegion();
// The viewport's region in the renderer's pixels; none while a high-quality render runs.
void applyViewportRegion(Renderer& renderer, bool highQualityRender);
