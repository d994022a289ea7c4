#pragma once
// The studio road after the mode dispatch: start-up steps, then the empty studio and
// the studio session until the user quits.

#include <cstdint>
#include <string>

// `argv` is the rewritten argument list: program path, project or scene path (may be
// empty), then the studio options. Returns the exit code.
int startStudio(int argc, char** argv, bool liveCapture);

// The studio's share of the outermost failure handler, after the failure's message went to
// standard error: the current renderer is forgotten and the splash closes; on a run a user
// watches (not live capture) the quits still queued are dropped and a box says why the
// studio ends: the device's own text when the GPU was lost (`lostReason`), else the open
// error box with the message. No box without a window layer or a display.
void reportStudioFailure(const std::string& message, const std::uint32_t* lostReason, bool liveCapture);
