#pragma once
// The log window and the camera-card thumbnail scheduler joined to the shell: the status
// bar's counters and their click (864), the scene audit when a scene is shown, and the
// 500 ms thumbnail timer on the main window with what its tick asks of the studio.

#include <cstdint>

#include "platform/wl/window.h"

namespace studio {

// Fills the log window's and the scheduler's callables and appends the command link.
void hookUpLogWindow();
// The scene audit of the open scene (after every build, reuse or live switch of the shell).
void auditShownScene();
// Starts the thumbnail timer on the main window (nothing without one).
void startCardThumbnailTimer();
// Kills the timer, stops a running batch ("closing") and forgets the remembered view.
void stopCardThumbnailTimer();
int logWindowCommandLink(wl::WindowHandle shell, int id, int high, std::intptr_t lParam);

}  // namespace studio
