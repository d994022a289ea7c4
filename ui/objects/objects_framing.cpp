#include "ui/objects/objects_framing.h"

// Framing is not built yet: nothing is framed and the scene box stays empty, so the viewport
// keys and the Home camera take their own fallbacks.

bool frameSelection() { return false; }

bool frameWholeScene() { return false; }

bool robustSceneBox(frame_bounds::Box& box, bool& far) {
    box = {};
    far = false;
    return false;
}
