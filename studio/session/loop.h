#pragma once
// The studio session: one open project from its opening to the user's quit or the next
// project. Everything runs on the UI thread: pump, requests, idle or draw, pacing.

#include <filesystem>
#include <optional>

#include "app/records/studio_project.h"
#include "studio/session/inputs.h"

std::optional<StudioProject> studioSession(SessionInputs& inputs, StudioProject project);

// The open of the export `exportPath` (absolute) whose converter runs already
// (documents::startPreparationEarly): when its prepared folder is in the scene cache, that
// folder's scene starts being read, and, once the studio shell is installed, its renderer
// starts building at the size the first session's viewport will have, for that session to
// take over (studio/session/cached_open.h). Nothing happens without such a folder.
void startCachedExportRead(const std::filesystem::path& exportPath);
void startCachedExportBuild(int argc, char** argv);
