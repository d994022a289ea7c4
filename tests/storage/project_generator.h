#pragma once
// Generates project records with non-default values in every section, each value one
// that the project file stores exactly, so a saved and reloaded record equals the
// generated one. For property tests and the project benchmark.

#include "app/records/studio_project.h"

#include <cstdint>
#include <filesystem>
#include <random>

namespace test_support {

struct ProjectShape {
    std::size_t cameras = 3;
    std::size_t sceneStates = 2;
    std::size_t queueJobs = 2;
    std::size_t objectTransforms = 4;
    std::size_t hiddenObjects = 5;
};

// `folder` holds the project file; a scene file "scene.pgr" is created there.
StudioProject generateProject(std::uint32_t seed, const std::filesystem::path& folder, const ProjectShape& shape = {});

// A PNG-shaped thumbnail of 150 × 84 that passes the card thumbnail check.
std::vector<std::uint8_t> cameraThumbnailBytes(std::uint32_t seed);

}  // namespace test_support
