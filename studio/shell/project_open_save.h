#pragma once
// Opening files in the studio (projects, documents, packages, V-Ray scenes) and saving
// the studio's state as a project.

#include "app/records/studio_project.h"
#include "platform/wl/window.h"

#include <filesystem>
#include <string>

namespace studio {

// A project for the open scene applies in place; another scene's becomes the switch
// request; documents and packages take their settings; every failure is shown in the
// "Project" box and leaves the studio as it was.
void openPathInStudio(const std::filesystem::path& path);
// The document hooks the ui layer reaches the studio through (the status line, the open
// error box, the main window, the project-switch request); the command line's open of an
// export uses them before the shell exists.
void installStudioDocumentHooks();
// Command 110 (save = true) and 111 (save = false).
void openFileDialogCommand(bool save);
// Applies a project to the scene that is open. Throws, before anything changed, when the
// project cannot apply (a saved material the scene lacks, a viewer light out of range).
void applyProjectToOpenScene(StudioProject project);
// Writes the captured state to `path`; throws with one sentence.
void saveProjectTo(const std::filesystem::path& path);

}  // namespace studio
