#pragma once
// The interior sample with per-camera looks off. The studio opens a project on the card of
// its opening view, and with looks on every lighting edit would become that card's own look;
// the tests of the project's own lighting open this copy instead.

#include "studio_session.h"

namespace studio_test {

inline fs::path sharedLookSample(const fs::path& sampleFolder, const std::string& folderName) {
    json sample = json::parse(cli_test::readFile(fs::canonical(sampleFolder / "interior.pstudio")));
    sample["scene"] = fs::canonical(sampleFolder / sample["scene"].get<std::string>()).string();
    sample["cameraEnvironments"] = false;
    const fs::path project = fs::path(test_support::freshFolder(folderName)) / "interior.pstudio";
    std::ofstream(project) << sample.dump();
    return project;
}

}  // namespace studio_test
