#pragma once
// Once per loop iteration: the instance transforms and light edits that timeline playback
// left for the renderer.

class Renderer;

namespace studio {

void applyAnimationUpdates(Renderer& renderer);

}  // namespace studio
