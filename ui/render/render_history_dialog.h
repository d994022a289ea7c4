#pragma once
// The modal "Render history" dialog: the scene's recorded renders newest first, Save as and
// Delete, and the A/B compare view (class "HalcyteCompareView") that shows two renders, or a
// render and the viewport, on either side of a movable divider and lets the user draw the
// render region on a finished render. UI thread only.

#include "platform/wl/wl_types.h"

#include <filesystem>

namespace render_history {

// Runs the dialog over the history folder; `viewportImage` (may be empty) is the picture
// "B = viewport" shows, alive while the dialog runs.
void openRenderHistoryDialog(wl::WindowHandle owner, const std::filesystem::path& historyFolder,
                             const std::filesystem::path& viewportImage);

}  // namespace render_history
