#pragma once
// Saving the studio's settings as a ".halcyte" settings document for a script.

#include "app/records/studio_project.h"

#include <filesystem>

namespace documents {

// Writes `project` to `path` and answers the path written. Throws a runtime error with one
// sentence when the path is not an absolute ".halcyte" path or names a whole scene document.
std::filesystem::path saveSettingsForControl(const std::filesystem::path& path, const StudioProject& project);

}  // namespace documents
