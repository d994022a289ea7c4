#pragma once
// A scene that could not be opened: the box that tells the user (never on a run nobody can
// answer), and the studio mode's answer to a session that failed while opening its scene
// (back to the project that was open before, else to the empty studio).

#include <optional>
#include <string>

#include "app/records/studio_project.h"
#include "platform/wl/wl_types.h"

struct SessionInputs;

// Error boxes of this run are logged only (a run without a display has nobody to close them).
void setErrorDialogsSuppressed(bool suppressed);
bool errorDialogsSuppressed();

// Closes the start-up splash and shows `message` in an error box titled `caption`, unless
// error boxes are suppressed for this run.
void reportStartupFailure(wl::WindowHandle owner, const std::string& message, const std::string& caption);

// After a session ended with `text`: true when the studio goes on, with `current` the project
// that was open before the failed one (a switch), or none (the empty studio); false when the
// failure must end the studio (no fallback to the empty studio for this run).
bool handleSceneOpenFailure(const std::string& text, SessionInputs& in, std::optional<StudioProject>& current);
