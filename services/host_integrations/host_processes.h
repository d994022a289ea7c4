#pragma once
// Whether a host program (Blender, 3ds Max) runs now: the host's words and its process, and
// the executable names of the running processes.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host_integrations {

// The executable file name of every running process (/proc/<pid>/exe, else its command
// name); none when the process list cannot be read.
std::optional<std::vector<std::string>> runningExecutableNames();

// The process of a host word: "Max" is "3dsmax.exe", "Blender" is "blender.exe"; empty for
// any other word.
std::string hostProcessName(std::string_view hostWord);

// Whether some executable name matches the process name, ignoring case and a trailing ".exe"
// on either side.
bool processNameMatches(std::string_view executableName, std::string_view processName);

// Whether the host of `hostWord` is among `names`; `whenUnknown` when the list is none.
bool hostRunningIn(std::string_view hostWord, const std::optional<std::vector<std::string>>& names,
                   bool whenUnknown);

}  // namespace host_integrations
