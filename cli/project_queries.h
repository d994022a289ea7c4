#pragma once
// The offline project queries of the cli: a project file read, and its information,
// cameras, lights and materials as JSON answers.

#include <cstddef>
#include <filesystem>
#include <string>

#include "app/records/studio_project.h"
#include "cli/cli_protocol.h"

namespace cli_main {

// Reads a project file; a reader failure becomes Failure(1, "failed", its sentence).
StudioProject loadProject(const std::filesystem::path& projectPath);
// The absolute path of the `project` argument: an existing regular file ending in
// ".pstudio" (any letter case), else a Failure.
std::filesystem::path resolveProjectPath(const cli_protocol::Parsed& parsed);

std::string projectInfoJson(const std::filesystem::path& projectPath);
std::string projectCamerasJson(const std::filesystem::path& projectPath);
std::string projectLightsJson(const std::filesystem::path& projectPath);
std::string projectMaterialsJson(const std::filesystem::path& projectPath);
std::string cameraBookmarkJson(const CameraBookmark& camera, std::size_t index);
std::string cameraViewJson(const CameraState& view);

// The document that saving the project at `projectPath` would write, as a JSON object
// text, without the camera thumbnails.
std::string projectDocument(const std::filesystem::path& projectPath, const StudioProject& project);

}  // namespace cli_main
