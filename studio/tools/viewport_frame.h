#pragma once
// What the studio's tools ask of each viewport frame: the view mode's render element, the
// selection outline's strength, the lighting the viewport traces with (panorama preview,
// field of view widened to the render frame) and the sample-limit idle.

#include "app/records/lighting_settings.h"

class Renderer;

namespace studio {

// Before a frame is traced: the element (a refused one brings the view back to Beauty with
// the renderer's message) and the outline strength; the lighting for this frame.
void prepareViewportFrame(Renderer& renderer, const LightingSettings& live, LightingSettings& traced);
// After a frame: the accumulated samples may reach the sample limit.
void finishViewportFrame(Renderer& renderer);
// The viewport stays idle at the sample limit (the loop does not trace) until the camera or the
// lighting changes, the renderer's accumulation restarts or a queued job waits for the view's
// next frame as its thumbnail.
bool viewportIdle(const Renderer& renderer);

}  // namespace studio
