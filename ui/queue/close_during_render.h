#pragma once
// The close path's question while a final render runs: closing cancels the render, so the
// user chooses between cancelling it and closing, and keeping it running with the window
// open. Skipped when the close prompts are (HALCYTE_NO_CLOSE_PROMPT=1, a script's quit
// that discards). UI thread only.

#include "platform/wl/wl_types.h"

#include <string>

namespace render_queue {

// The question's text for what runs now.
std::string closeDuringRenderText();
// True when the window may close: nothing renders, the prompts are skipped, or the user
// chose to cancel the render (which is then cancelled) and close.
bool confirmCloseDuringRender(wl::WindowHandle owner);

}  // namespace render_queue
