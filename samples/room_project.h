#pragma once
// The sample room's project: the view `make render` renders, two more cameras, the day and
// evening scene states, the Medium bounces and the physical sun and sky at the project's
// date and time.

#include <filesystem>

namespace sample_room {

// Writes "interior.pstudio" beside the scene in `folder`.
void writeSampleProject(const std::filesystem::path& folder);

}  // namespace sample_room
