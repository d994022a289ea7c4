#pragma once
// Writes scene documents (".halcyte" packages with their 3D content) for tests, through the
// program's own package writer: every file of a scene folder under "scene/", the project
// beside them, an optional filler file to make the document large, and the manifest.

#include "app/records/studio_project.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace test_support {

struct SceneDocumentOptions {
    std::uint64_t fillerBytes = 0;  // "scene/filler-<n>.bin" assets of this size in all
    std::string sceneKey;           // the manifest's scene key
    std::string kind = "scene";     // the header's and manifest's kind
};

// The document at `target`; `project`'s scene path is made "scene/scene.pgr" of the folder.
// Returns the sum of the listed file sizes.
std::uint64_t writeSceneDocument(const std::filesystem::path& target, const std::filesystem::path& sceneFolder,
                                 StudioProject project, const SceneDocumentOptions& options = {});

}  // namespace test_support
