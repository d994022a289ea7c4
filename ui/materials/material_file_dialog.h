#pragma once
// The file dialog of material files: saving offers "*.hmat", opening "*.hmat" and the older
// "*.pgmat".

#include <filesystem>
#include <optional>
#include <string>

#include "platform/wl/file_dialog.h"

namespace materials {

// The dialog's record: the default name ("Material" when empty) with each of \ / : * ? " < >
// | @ made an underscore, the filter and flags of the mode and the default extension "hmat".
wl::OpenFileName materialFileDialogRecord(wl::WindowHandle owner, bool save, const std::string& defaultName);

// The chosen path, or nothing when the user cancels.
std::optional<std::filesystem::path> chooseMaterialFile(wl::WindowHandle owner, bool save, const std::string& defaultName);

}  // namespace materials
