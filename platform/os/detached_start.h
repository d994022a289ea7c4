#pragma once
// A program started apart from this one: a session of its own, standard streams on /dev/null,
// started from an argument array (never through a shell). It goes on after this process ends;
// while this process runs, a background thread reaps it so no zombie is left behind.

#include <filesystem>
#include <string>
#include <vector>

namespace os_process {

struct DetachedStart {
    int pid = -1;    // -1 when the program could not be started
    int error = 0;   // errno of the failure when pid is -1
};

// argv[0] is the program's path; workingFolder empty keeps the caller's.
DetachedStart startDetached(const std::vector<std::string>& argv, const std::filesystem::path& workingFolder = {});

}  // namespace os_process
