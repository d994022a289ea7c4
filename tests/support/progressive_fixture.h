#pragma once
// Scene folders of a progressive load made from the sample scene, and the stand-in for the
// preparation helper (progressive_standin.py) that writes the status, preview files and
// projects beside them.

#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

// Runs one command of the stand-in on `folder`; false (with the reason in `error`) when it failed.
bool runProgressiveStandIn(const std::filesystem::path& folder, std::vector<std::string> args, std::string* error = nullptr);

// The sample scene in `sample` as the helper's first preview, in a fresh folder `name`: the
// packed scene, lights and environment with a preview stub of `slots` emission slots in
// place of the material cache. The sample's project comes along as "preview.pstudio".
std::filesystem::path writeSamplePreview(const std::filesystem::path& sample, const std::string& name,
                                         unsigned slots = 4);

// The complete sample scene in a fresh folder `name` (its project left out).
std::filesystem::path copySampleScene(const std::filesystem::path& sample, const std::string& name);

}  // namespace test_support
