#pragma once
// The project a settings document holds, written out as a plain project file beside it (its
// paths are relative to the document's folder), read by Python's zipfile as a peer would.

#include <filesystem>
#include <string>

#include "support/peer_tools.h"
#include "support/process_driver.h"

namespace test_support {

inline bool extractSettingsProject(const std::filesystem::path& document, const std::filesystem::path& project) {
    const ProcessResult r = runProcess(
        peers::resolve("python3"),
        {"-c",
         "import sys, zipfile\n"
         "open(sys.argv[2], 'wb').write(zipfile.ZipFile(sys.argv[1]).read('settings/project.pstudio'))\n",
         document.string(), project.string()});
    return r.exitCode == 0 && std::filesystem::is_regular_file(project);
}

}  // namespace test_support
