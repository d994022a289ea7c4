#pragma once
// The entry for a .vrscene export: in the running studio (File > Open, recent and dropped
// files) it runs the converter, loads the prepared project and asks the studio to switch to
// it; on the command line it only prepares the export and answers the project to open.

#include <filesystem>
#include <optional>

namespace documents {

// UI thread, studio running. Everything it has to say goes to the status line or to the
// open error box.
void openVrsceneInStudio(const std::filesystem::path& path);
// Before the studio window exists: the prepared (or preview) project, or nothing when the
// preparation failed (the user was told) or was cancelled.
std::optional<std::filesystem::path> openSceneFromCommandLine(const std::filesystem::path& path);

}  // namespace documents
