#pragma once
// Scenes for framing, each of unit cubes with a scene.owners.json: 30 buildings on a 120 m
// block with a hill 5 km away, three objects far apart, and a scatter of 500 trees.

#include <filesystem>

namespace framing_scenes {

void writeBuildingsScene(const std::filesystem::path& folder);
void writeThreeObjectsScene(const std::filesystem::path& folder);
// One flat box "Slab", 2 x 1 x 0.5 m from the origin, alone.
void writeSlabScene(const std::filesystem::path& folder);
// One instancer "Trees" of 500 instances: 25 by 20 trees of 1 x 1 x 3 m, 2 m apart, one of them
// over (-1..0, 0..1).
void writeTreeScatterScene(const std::filesystem::path& folder);

}  // namespace framing_scenes
