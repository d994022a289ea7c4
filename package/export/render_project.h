#pragma once
// The small projects the export's child renders read: one per saved camera (its view, its
// scene states, lens, depth of field and look resolved into plain settings), written without
// card images, animation, output size or queue, so the child's command-line size applies.

#include "app/records/studio_project.h"

#include <filesystem>
#include <string>

// The copy of `project` that renders the view of `camera`.
StudioProject projectForCamera(const StudioProject& project, const CameraBookmark& camera);

// Writes the render form of `project` to folder / (name + ".pstudio") and answers that path.
std::filesystem::path writeRenderProject(const std::filesystem::path& folder, const std::string& name,
                                         const StudioProject& project);
