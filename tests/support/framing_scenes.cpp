/*
 * Generates small scenes out of scaled cubes, each with a list saying which object owns which
 * instances. The public functions fill the two lists and hand them to write, which puts them on
 * top of the stock cube scene and saves both files. An owner refers to instances by their position
 * in the list, so the order of the boxes matters.
 */
#include "support/framing_scenes.h"

#include <string>
#include <vector>

#include "support/objects_scene.h"
#include "support/scene_writer.h"

namespace framing_scenes {

namespace {

// A unit cube scaled to (sx, sy, sz) with its low corner at (x, y, z).
scene_writer::Instance box(float x, float y, float z, float sx, float sy, float sz) {
    scene_writer::Instance one;
    // Three rows of four, with the offset last in each row.
    one.transform = {sx, 0, 0, x, 0, sy, 0, y, 0, 0, sz, z};
    return one;
}

void write(const std::filesystem::path& folder, const std::vector<scene_writer::Instance>& instances,
           const std::vector<objects_scene::Owner>& owners) {
    scene_writer::Scene scene = scene_writer::makeCubeScene();
    scene.instances = instances;
    scene.movingInstance = 0;
    scene_writer::writeScene(folder, scene);
    scene_writer::writeFile(folder / "scene.owners.json", objects_scene::ownersJson(owners));
}

}  // namespace

void writeBuildingsScene(const std::filesystem::path& folder) {
    std::vector<scene_writer::Instance> instances;
    std::vector<objects_scene::Owner> owners;
    for (std::uint32_t i = 0; i < 30; ++i) {
        // Six columns and five rows, 20 apart: building 7 has its low corner at (-40, -30) and is
        // 10 + 3 * 5 = 25 high.
        instances.push_back(box(float(i % 6) * 20 - 60, float(i / 6) * 20 - 50, 0, 12, 12, 10 + float(i % 4) * 5));
        owners.push_back({"Building" + std::to_string(i + 1), "", ""});
        owners.back().first = i;
    }
    instances.push_back(box(4900, -100, 0, 200, 200, 80));
    owners.push_back({"Hill", "", ""});
    // The hill comes after the 30 buildings, so its index is 30; adding buildings means changing
    // this too.
    owners.back().first = 30;
    write(folder, instances, owners);
}

void writeThreeObjectsScene(const std::filesystem::path& folder) {
    const std::vector<scene_writer::Instance> instances = {box(0, 0, 0, 1, 1, 1), box(3, 0, 0, 1, 1, 1),
                                                           box(400, 0, 0, 1, 1, 1)};
    std::vector<objects_scene::Owner> owners = {{"Cube", "", ""}, {"Crate", "", ""}, {"Marker", "", ""}};
    for (std::uint32_t i = 0; i < 3; ++i) owners[i].first = i;
    write(folder, instances, owners);
}

void writeSlabScene(const std::filesystem::path& folder) {
    objects_scene::Owner slab{"Slab", "", ""};
    write(folder, {box(0, 0, 0, 2, 1, 0.5f)}, {slab});
}

void writeTreeScatterScene(const std::filesystem::path& folder) {
    std::vector<scene_writer::Instance> instances;
    // Instance 262 is in column 12 of row 10, which puts its low corner at (-1, 0).
    for (std::uint32_t i = 0; i < 500; ++i)
        instances.push_back(box(float(i % 25) * 2 - 25, float(i / 25) * 2 - 20, 0, 1, 1, 3));
    // One owner covers the whole run, so its 500 must match the loop's bound.
    objects_scene::Owner trees{"Trees@scatter", "Trees", "", true, 0, 500};
    write(folder, instances, {trees});
}

}  // namespace framing_scenes
