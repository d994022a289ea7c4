#pragma once
// Studio runs on a copy of the sample room that a short Python program writes: the program
// reads the sample project (argv[1]) and writes the copy (argv[2]). The studio is launched on
// the copy and the run waits until its scene shows.

#include <string>
#include <vector>

#include "studio_session.h"
#include "support/peer_tools.h"

namespace studio_test {

inline void writeSampleRoomProject(const char* writer, const fs::path& project) {
    const fs::path sample = fs::path(HALCYTE_TEST_BINARY_DIR) / ".." / ".." / ".." / "fixtures" / "interior" / "interior.pstudio";
    peers::python(writer, {fs::canonical(sample).string(), project.string()});
}

// Launches the studio on `project`, with `extra` launch arguments, and waits for its first frame.
inline void launchStudioOn(StudioSession& s, const fs::path& project, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> words{"studio", "launch", project.string()};
    words.insert(words.end(), extra.begin(), extra.end());
    words.insert(words.end(), {"--log", s.log.string()});
    s.pid = s.result(words).value("pid", 0);
    ASSERT_GT(s.pid, 0) << s.logText();
    ASSERT_EQ(s.result({"studio", "wait", "--frame", "--timeout", "600"})["sceneOpen"], true) << s.logText();
}

}  // namespace studio_test
