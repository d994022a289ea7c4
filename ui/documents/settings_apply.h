#pragma once
// Applying the settings of a document (a settings or scene document, or a project file) to
// the scene that is open, as one undo step. Settings saved with another scene keep only what
// the open scene has by name; the rest is skipped and listed.

#include "app/records/studio_project.h"
#include "ui/documents/document_hooks.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace documents {

enum class ApplyMode { Open = 0, Config = 1, Auto = 2 };
// "open", "config", "auto".
const char* applyModeWord(ApplyMode mode);
// "Open", "Open scene config only"; empty for the automatic mode (it shows no dialog).
const char* applyModeCaption(ApplyMode mode);

struct SettingsMatchReport {
    std::uint32_t lights = 0, materials = 0, cameras = 0;
    std::vector<std::string> missingLights, missingMaterials, foreignCameras;
    bool movedLightsDropped = false;
    bool hostAnimationDropped = false;
};

// The open scene's material name a saved name stands for: the equal name, else the one
// scene material of the same exporter base.
std::optional<std::string> resolveSceneMaterialName(const std::string& name, const OpenSceneNames& scene);

// Removes from the project what does not belong to the open scene and fills the report.
// Cameras of another scene stay, as studio cards (their host identity cleared), and are listed.
void matchSettingsToOpenScene(StudioProject& project, SettingsMatchReport& report, const OpenSceneNames& scene);

// The box text of an application with something unmatched, or of the config mode.
std::string settingsReportText(const std::string& fileName, const std::string& stamp, bool sameScene,
                               const SettingsMatchReport& report);

// Applies the document to the open scene (a scene must be open); false when it failed
// (logged and shown as the mode shows failures).
bool applySettingsToOpenScene(const std::filesystem::path& path, ApplyMode mode);

}  // namespace documents
