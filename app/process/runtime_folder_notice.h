#pragma once
// The runtime folder as the program's locks and control files use it: when the folder is
// refused (another user's, a link, open to others), the program runs without the start
// gate lock and the studio control files, and says so once.

#include <filesystem>

// The runtime folder, or an empty path when it is refused; the first refusal in the
// process writes "RUNTIME FOLDER refused without=start-gate-lock,studio-control-files
// reason=<sentence>".
std::filesystem::path usableRuntimeFolder();
