#pragma once
// Saving the studio's settings as a settings document for a script: no dialog, every
// refusal and failure thrown.

#include "app/records/studio_project.h"

#include <filesystem>
#include <string>
#include <vector>

namespace documents {

struct ControlSaveResult {
    std::filesystem::path path;         // the file written
    std::vector<std::string> warnings;  // what the project's serialisation had to leave out
};

// Writes `project` to `path` as a settings document (".halcyte" or ".k4pkg"), records it
// for the scene's host document, renews the clean baseline and logs the save with its
// warnings. Throws a runtime error with one sentence when the path is not an absolute
// document path or names a whole scene document.
ControlSaveResult saveSettingsForControl(const std::filesystem::path& path, const StudioProject& project);

}  // namespace documents
