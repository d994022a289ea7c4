#pragma once
// Framing the Objects selection or the whole scene. Until framing is built both answer false,
// so that their callers take their own fallbacks.

#include "ui/objects/frame_box.h"

bool frameSelection();
bool frameWholeScene();
// The robust box of the scene and whether it leaves far context out; false when there is none.
bool robustSceneBox(frame_bounds::Box& box, bool& far);
