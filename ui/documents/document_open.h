#pragma once
// What opening a document means: a project goes the project road, a scene document becomes
// the next scene, a settings document applies to the open scene or, with none open, opens
// together with the scene it was saved with. At start-up the command line's document becomes
// the first project.

#include "app/records/studio_project.h"

#include <filesystem>
#include <optional>

namespace documents {

// A document chosen in the studio; `configOnly`: File > Open scene config only....
void applySettingsFile(const std::filesystem::path& path, bool configOnly);
// A scene document as the next scene of the running studio.
void openSceneDocumentInStudio(const std::filesystem::path& path);
// A settings document read into a project bound to the scene it was saved with; throws.
StudioProject loadSettingsWithTheirScene(const std::filesystem::path& path);
// A document named on the command line: the project file to start with for a scene
// document; for a settings document opened with its scene, `projectOut` is filled and
// nothing is returned; nothing otherwise (the user has been told).
std::optional<std::filesystem::path> openDocumentFromCommandLine(const std::filesystem::path& path,
                                                                 std::optional<StudioProject>* projectOut);

}  // namespace documents
