#pragma once
// File > Publish for Player: a form collects the package's settings, a private copy of the
// project goes into a work folder, and a child of the program exports the package while a
// progress dialog (which can be left for the background) follows the child's log. The
// user's project and scene folder are never modified.

namespace pui {

// The note under the bar of the publish progress dialog.
inline constexpr const char* kPublishProgressNote =
    "Halcyte renders the cover and camera thumbnails, then writes one .halcyte file for Halcyte Player. Your project, "
    "scene folder and session are not modified.";

// The command (UI thread); every outcome is shown to the user.
void showPublishForPlayerDialog();
// True while a publish runs (in the dialog or in the background).
bool publishRunning();

}  // namespace pui
