#pragma once
// A scene for the Objects tab: the cube scene's mesh placed 1,289 times, with a
// scene.owners.json of 39 one-instance owners ("Chair001", "chair002", a layer group
// "Furniture", "Box01@12", lamps and single objects) and the instancer "Forest" of 1,250.

#include "support/scene_writer.h"

#include <filesystem>
#include <string>
#include <vector>

namespace objects_scene {

inline constexpr std::uint32_t kOwnerCount = 39, kForestCount = 1250, kInstanceCount = kOwnerCount + kForestCount;

struct Owner {
    std::string exportNode, hostName, layer;  // empty host name or layer: not written
    bool instancer = false;
    std::uint32_t first = 0, count = 1;
};
// The 39 single owners in instance order, then the forest.
std::vector<Owner> owners();
std::string ownersJson(const std::vector<Owner>& owners);
scene_writer::Scene makeScene();
// Writes the scene and its scene.owners.json into the folder.
void writeObjectsScene(const std::filesystem::path& folder);

}  // namespace objects_scene
