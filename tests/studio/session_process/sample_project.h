#pragma once
// The sample room the studio's process tests open, and the sample project as tests that read
// the noisy accumulation open it: a copy with the viewport denoiser off, so every new sample
// shows and no denoiser work competes with the steps they time (the denoised view is the
// denoiser test's).

#include <filesystem>
#include <string>

#include "storage/project_file.h"
#include "support/process_driver.h"

// The sample room's folder in the build's fixtures, and its project.
inline const std::filesystem::path kSampleFolder =
    std::filesystem::path(HALCYTE_TEST_BINARY_DIR) / ".." / ".." / ".." / "fixtures" / "interior";
inline const std::filesystem::path kSampleProject = kSampleFolder / "interior.pstudio";

inline std::filesystem::path sampleProjectWithoutDenoiser(const std::string& name) {
    StudioProject project = storage::loadStudioProject(std::filesystem::canonical(kSampleProject));
    project.viewportDenoiser = false;
    const std::filesystem::path copy = std::filesystem::path(test_support::freshFolder(name)) / "interior.pstudio";
    storage::writeStudioProjectFile(copy, project);
    return copy;
}
