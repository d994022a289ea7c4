#pragma once
// Hands a file, folder or link to the desktop's opener (`xdg-open`): the user guide, the logs
// folder, the problem-report mail, the report preview. The target is one argument of an
// argument array, never a shell text.

#include <filesystem>
#include <string>
#include <vector>

namespace desktop_open {

// `xdg-open` from the absolute entries of PATH (a relative entry is never searched);
// empty when there is none.
std::filesystem::path desktopOpenerPath();
// Runs the opener with `target`; true when it started and reported success (exit code 0)
// within a few seconds, or is still running then.
bool openWithDesktop(const std::string& target);

// The environment a child of the studio gets: the studio's own, without the variables
// that only this process may read.
std::vector<std::string> childEnvironment();

}  // namespace desktop_open
