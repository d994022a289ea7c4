#pragma once
// File > Save scene with 3D content: a child of the program writes the whole prepared scene
// with the current settings as one .halcyte document while a progress dialog (which can be
// left for the background) follows its log; the target is replaced only by a child that
// succeeded.

namespace pui {

// The command (UI thread); every outcome is shown to the user.
void saveScene();
// True while a save runs (in the dialog or in the background).
bool saveSceneRunning();

}  // namespace pui
