#pragma once
// Writing the studio's settings as a settings document: the part both saves share, and the
// save for a script (no dialog, every refusal and failure thrown).

#include "app/records/studio_project.h"
#include "storage/document_files.h"
#include "storage/host_settings.h"

#include <filesystem>
#include <string>
#include <vector>

namespace documents {

struct ControlSaveResult {
    std::filesystem::path path;         // the file written
    std::vector<std::string> warnings;  // what the project's serialisation had to leave out
};

struct SettingsWrite {
    storage::SettingsSaveResult saved;
    std::vector<std::string> warnings;
    storage::HostBindings bindings;
};
// Writes `project` to `target` as a settings document with the scene folder's bindings and
// prepared version, makes it the current settings document of the scene, records it for
// the host document (a failure there is only logged) and renews the clean baseline. A
// failed write throws and changes none of these.
SettingsWrite writeSettingsDocument(const std::filesystem::path& target, const StudioProject& project);

// The script's save: refuses a path that is not an absolute document path or names a
// whole scene document (runtime errors with one sentence each), then writes as above and
// logs the save with its warnings.
ControlSaveResult saveSettingsForControl(const std::filesystem::path& path, const StudioProject& project);

}  // namespace documents
