#pragma once
// File ▸ Import client views: asks for a saved views file and appends its cameras to the
// project's saved cameras in the group "Client views". UI thread only.

#include <filesystem>

namespace cameras {

void importClientViews();
// The import of a chosen file (the dialog's answer): a refusal shows its sentence in a box
// and changes nothing.
void importClientViewsFile(const std::filesystem::path& path);

}  // namespace cameras
