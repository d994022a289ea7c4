#pragma once
// The loop's step that hands a prepared HDRI folder to the renderer and reports the load.

class Renderer;

namespace studio {

// Takes the folder the HDRI rows left ready (once) and loads it; not while a high-quality
// render runs.
void loadPendingHdri(Renderer& renderer, bool highQualityRender);

}  // namespace studio
