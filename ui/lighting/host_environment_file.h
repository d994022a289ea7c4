#pragma once
// host-environment.json, which the host's export scripts leave beside a live scene: whether
// the host scene has a sun and a sky, which host wrote it and its sun and sky values. Read
// when a live scene opens and again whenever the file changes (a watch of one second).

#include <string>
#include <string_view>
#include <vector>

#include "app/records/studio_project.h"

struct HostEnvironmentInfo {
    bool known = false, sun = false, sky = false;
    std::string host;
    std::vector<std::string> sources;  // at most 16
    std::string lighting = "{}";       // the numeric environment values of "lighting"
};

namespace environment_tab {

// Throws "Not a host environment document" for a wrong format or version, and the JSON
// reader's own error for bad JSON.
HostEnvironmentInfo parseHostEnvironment(std::string_view text);
// Resets the environment source for the opened scene and, for a live one, reads the file now
// and starts the watch.
void loadSessionEnvironment(const StudioProject& project, bool live, const std::string& choiceWord);
// One look at the file: read when its presence or write time changed.
void pollHostEnvironmentFile();

}  // namespace environment_tab
