/*
 * Builds an instance list and the owners file that describes it; the two agree only by position.
 * owners() gives the single objects instances 0 to 38 and the forest 39 to 1288, and makeScene()
 * adds its transforms in that same order. A name added to owners() needs a larger kOwnerCount, or
 * the forest's range overlaps the new object.
 */
#include "support/objects_scene.h"

#include <algorithm>

namespace objects_scene {

namespace {

// Escapes quotes and backslashes only, so names must hold no control characters, which JSON does
// not allow raw in a string.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

std::vector<Owner> owners() {
    std::vector<Owner> list = {
        {"Chair001", "", ""}, {"chair002", "", ""}, {"Sofa@3", "Sofa", "Furniture"}, {"Table@4", "Table", "Furniture"},
        {"Shelf@5", "Shelf", "Furniture"}, {"Box01@12", "", ""}, {"Lamp [1]", "", ""}, {"Lamp [2]", "", ""},
    };
    static const char* singles[] = {"Alpha", "Bravo", "Charlie", "Delta", "Echo", "Foxtrot", "Golf", "Hotel",
                                    "India", "Juliett", "Kilo", "Lima", "Mike", "November", "Oscar", "Papa",
                                    "Quebec", "Romeo", "Sierra", "Tango", "Uniform", "Victor", "Whiskey", "Xray",
                                    "Yankee", "Zulu", "Apple", "Berry", "Cedar", "Ember", "Fjord"};
    for (const char* name : singles) list.push_back({name, "", ""});
    // Each of these owners has one instance, so its place in the list is also its first instance.
    for (std::uint32_t i = 0; i < list.size(); ++i) list[i].first = i;
    Owner forest{"Forest@scatter", "Forest", "", true, kOwnerCount, kForestCount};
    list.push_back(forest);
    return list;
}

std::string ownersJson(const std::vector<Owner>& owners) {
    std::uint32_t instances = 0;
    // The count is the furthest range end, not a sum: here 39 + 1250 = 1289.
    for (const Owner& o : owners) instances = std::max(instances, o.first + o.count);
    std::string json = "{\"format\": \"PentraxExportOwners\", \"instance_count\": " + std::to_string(instances) +
                       ", \"owners\": [\n";
    for (std::size_t i = 0; i < owners.size(); ++i) {
        const Owner& o = owners[i];
        json += "  {\"first\": " + std::to_string(o.first) + ", \"count\": " + std::to_string(o.count) +
                ", \"export_node\": " + quoted(o.exportNode);
        if (!o.hostName.empty()) json += ", \"host_name\": " + quoted(o.hostName);
        if (!o.layer.empty()) json += ", \"layer\": " + quoted(o.layer);
        if (o.instancer) json += ", \"instancer\": true";
        json += i + 1 < owners.size() ? "},\n" : "}\n";
    }
    return json + "]}\n";
}

scene_writer::Scene makeScene() {
    scene_writer::Scene scene = scene_writer::makeCubeScene();
    scene.instances.clear();
    // After the clear, index 0 means the first object added below, Chair001.
    scene.movingInstance = 0;
    // The single objects stand in a row of half-size cubes; the forest is a field of small ones behind them.
    for (std::uint32_t i = 0; i < kOwnerCount; ++i) {
        scene_writer::Instance one;
        // Three rows of four, with the position in the fourth column. Thirteen objects share a
        // line: i = 14 stands at x = -4.2, y = 0.8.
        one.transform = {0.5f, 0, 0, (i % 13) * 0.8f - 5.0f, 0, 0.5f, 0, (i / 13) * 0.8f, 0, 0, 0.5f, 0.0f};
        scene.instances.push_back(one);
    }
    for (std::uint32_t i = 0; i < kForestCount; ++i) {
        scene_writer::Instance tree;
        // Fifty to a line, 25 lines, each lower and further along z: the last tree, i = 1249, is
        // at (4.8, -2.2, 7.8).
        tree.transform = {0.1f, 0, 0, (i % 50) * 0.2f - 5.0f, 0, 0.1f, 0, -1.0f - (i / 50) * 0.05f, 0, 0, 0.1f, 3.0f + (i / 50) * 0.2f};
        scene.instances.push_back(tree);
    }
    return scene;
}

void writeObjectsScene(const std::filesystem::path& folder) {
    scene_writer::writeScene(folder, makeScene());
    scene_writer::writeFile(folder / "scene.owners.json", ownersJson(owners()));
}

}  // namespace objects_scene
