#pragma once
// The "Render animation" form: range, size, quality, format and output of an animation
// render, checked as the user types with a summary line and an AI upscale estimate, then
// rendered now or added to the queue. The settings are remembered until the studio ends, the
// frame range per document in viewer.ini. UI thread only (modal).

#include "platform/wl/wl_types.h"
#include "ui/timeline/animation_render.h"

#include <cstdint>

namespace timeline {

void showRenderAnimationDialog();
// Puts the number into the item with "%.10g".
void setDialogItemNumber(wl::WindowHandle dialog, int id, double value);
// The settings the form starts from (the last confirmed ones, or the defaults).
AnimationRenderSettings& rememberedAnimationSettings();

}  // namespace timeline
