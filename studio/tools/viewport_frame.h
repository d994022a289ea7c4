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
// After a frame traced with `traced`: the accumulated samples may reach the sample limit.
void finishViewportFrame(Renderer& renderer, const LightingSettings& traced);

// What an edit made since the view came to rest asks of it, from the lighting the resting
// picture shows and the one a frame would be traced with now: nothing, the post-process pass
// again on the picture it holds, or a new trace.
enum class RestingEdit { None, Post, Trace };
RestingEdit restingEdit(const LightingSettings& shown, const LightingSettings& traced);

// The viewport stays idle at the sample limit (the loop does not trace) until the camera or
// the traced lighting changes, the renderer's accumulation restarts or holds fewer samples
// than the limit, or a queued job waits for the view's next frame as its thumbnail. An edit
// of post-process words only (exposure, colour correction) is shown on the resting picture,
// which stays at rest.
bool viewportIdle(Renderer& renderer);

// While the view rests or is paused: a selection change, the outline's fade or its switch
// shows on the picture the view holds, with no traced frame.
void presentOutlineAtRest(Renderer& renderer);

}  // namespace studio
