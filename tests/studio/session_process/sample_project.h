#pragma once
// The sample project as tests that read the noisy accumulation open it: a copy with the
// viewport denoiser off, so every new sample shows and no denoiser work competes with the
// steps they time (the denoised view is the denoiser test's).

#include <filesystem>
#include <string>

#include "storage/project_file.h"
#include "support/process_driver.h"

inline std::filesystem::path sampleProjectWithoutDenoiser(const std::string& name) {
    const std::filesystem::path sample = std::filesystem::canonical(
        std::filesystem::path(HALCYTE_TEST_BINARY_DIR) / ".." / ".." / ".." / "fixtures" / "interior" / "interior.pstudio");
    StudioProject project = storage::loadStudioProject(sample);
    project.viewportDenoiser = false;
    const std::filesystem::path copy = std::filesystem::path(test_support::freshFolder(name)) / "interior.pstudio";
    storage::writeStudioProjectFile(copy, project);
    return copy;
}
