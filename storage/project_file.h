#pragma once
// The project file (".pstudio"): one UTF-8 JSON object tagged "TulvoStudio", version
// 2, at most 32 MiB, the persisted form of a StudioProject. Reading starts from a
// default record; every section has its own reader and writer (project_*.cpp).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/studio_project.h"

namespace storage {

constexpr std::uint64_t kProjectFileSizeCap = 32ull << 20;
constexpr const char* kProjectFormatTag = "TulvoStudio";
constexpr int kProjectFormatVersion = 2;

// Reads the file at `path`; throws std::runtime_error (or a filesystem error naming
// "status", "file_size" or "absolute") with one sentence on every failure.
StudioProject loadStudioProject(const std::filesystem::path& path);

// Reads a project text that came from `projectPath` (relative scene paths resolve
// against its folder); a scene override replaces the scene the text names.
StudioProject parseStudioProject(std::string_view text, const std::filesystem::path& projectPath,
                                 const std::optional<std::filesystem::path>& sceneOverride = std::nullopt);

// The file text for the record as stored at `projectPath`. Throws when the record
// holds a value its reader would refuse; what had to be left out goes to `warnings`
// (emptied first).
std::string serializeStudioProject(const StudioProject& project, const std::filesystem::path& projectPath,
                                   std::vector<std::string>& warnings);
// The same, keeping the warnings for takeProjectSaveWarnings on this thread.
std::string serializeStudioProject(const StudioProject& project, const std::filesystem::path& projectPath);

// Serialises and replaces the file atomically; on failure the old file stays as it was.
void writeStudioProjectFile(const std::filesystem::path& projectPath, const StudioProject& project,
                            std::vector<std::string>& warnings);
void writeStudioProjectFile(const std::filesystem::path& projectPath, const StudioProject& project);

// The warnings of this thread's last serialisation without a warnings list; empties it.
std::vector<std::string> takeProjectSaveWarnings();

}  // namespace storage
