#pragma once
// "Save viewport snapshot...": asks where to save a PNG of the current viewport. The caller
// hands the chosen path to the studio loop, which saves the next frame there.

#include "platform/wl/window.h"

#include <filesystem>
#include <optional>

namespace render_queue {

// The themed save dialog titled "Save current viewport" (PNG only, "Halcyte render.png",
// overwrite prompt); logs "FILE DIALOG OPEN" and "FILE DIALOG CLOSED chosen=". None when the
// user cancels.
std::optional<std::filesystem::path> chooseViewportSavePath(wl::WindowHandle owner);

}  // namespace render_queue
