#pragma once
// Documents the user opens or saves as a whole: project files (".pstudio"), host scenes
// (".vrscene") and the package documents (".halcyte", ".k4pkg") that hold a whole scene
// or settings only. Tells their kind, opens scene documents into the file cache, reads
// the settings out of every kind that has them, and saves settings documents.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/studio_project.h"
#include "package/file_header.h"
#include "package/manifest.h"
#include "package/open_package.h"
#include "storage/host_settings.h"

namespace storage {

enum class DocumentKind : std::int32_t { Unknown = 0, Project = 1, Vrscene = 2, Settings = 3, Scene = 4 };

struct DocumentFileInfo {
    DocumentKind kind = DocumentKind::Unknown;
    bool headerMissing = false;  // an unpacked folder, or a package without a file header
    k4pkg::FileHeader header;
    k4pkg::PackageManifest manifest;
};

struct OpenedSettingsFile {
    StudioProject project;
    DocumentFileInfo document;
    std::vector<std::string> extractedAssets;  // "asset " + entry path, in manifest order
    std::filesystem::path sceneReference;      // the scene the settings were saved with
};

struct SettingsSaveResult {
    std::filesystem::path path;
    std::int64_t bytes = -1;
    double seconds = 0;
};

constexpr const char* kSettingsProjectEntry = "settings/project.pstudio";

// "unknown", "project", "vrscene", "settings", "scene".
const char* documentKindName(DocumentKind kind);
// ".halcyte" or ".k4pkg", letter case ignored (a leading dot of the name does not count).
bool hasDocumentPackageExtension(const std::filesystem::path& path);
DocumentFileInfo inspectDocumentFile(const std::filesystem::path& path);

// Unpacks a scene document into the file cache (or reuses its unpacked copy). A reused
// copy has its sizes checked, and its digests only with `verifyReusedCopy` (the studio
// checks them in the background instead).
k4pkg::OpenedPackage openSceneDocument(const std::filesystem::path& path,
                                       const std::function<void(std::uint64_t, std::uint64_t)>& progress,
                                       const std::function<void(const std::string&)>& status,
                                       bool verifyReusedCopy = false);

// Settings of a settings document or a project file.
OpenedSettingsFile readSettingsFile(const std::filesystem::path& path, const std::filesystem::path& extractFolder);
// Settings of a project file, settings document or scene document; a scene document's
// asset files are written into `extractFolder`. Render jobs that come out of a package
// never keep their permission to overwrite existing outputs: the user confirms again.
OpenedSettingsFile readDocumentSettings(const std::filesystem::path& path,
                                        const std::optional<std::filesystem::path>& sceneOverride,
                                        const std::filesystem::path& extractFolder);
// The project text's own "scene", resolved against the project's folder; empty when none.
std::filesystem::path readSceneReference(std::string_view projectText, const std::filesystem::path& projectPath);

// Writes a settings document at `target` through a checked temporary and a safe
// replace. A whole scene document at the target is kept under a backup name that no
// later save overwrites.
SettingsSaveResult saveSettingsPackage(const std::filesystem::path& target, const StudioProject& project,
                                       const HostBindings& bindings, const std::string& prepareVersion,
                                       const std::string& appVersion,
                                       const std::function<void(const std::string&)>& progress = {});

}  // namespace storage
