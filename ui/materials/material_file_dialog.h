#pragma once
// The file dialog of material files: "Save as Halcyte Material...", "Apply Halcyte
// Material...", export and import.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/wl/file_dialog.h"

namespace materials {

// The dialog record: the proposed name ("Material" when empty) with the characters a file
// name cannot hold made underscores, the ".hmat" default and the Halcyte Material filter.
wl::OpenFileName materialFileDialogRecord(bool save, const std::string& defaultName);
// The chosen path; nothing when the user cancels.
std::optional<std::filesystem::path> chooseMaterialFile(bool save, const std::string& defaultName);

}  // namespace materials
