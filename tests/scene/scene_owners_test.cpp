// The scene objects model and the owners file: group keys, grouping and lookups, every
// note of the loader as a table (each falling back to the per-mesh model), and runs cut at
// the scene's instance count.
#include "scene/scene_owners.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/process_driver.h"

namespace {

namespace fs = std::filesystem;

std::string owners(const std::string& list, const std::string& extra = R"("instance_count":12,)") {
    return R"({"format":"PentraxExportOwners",)" + extra + R"("owners":[)" + list + "]}";
}

// Loads `text` as the owners file of a scene of 12 instances over meshes 0..3.
SceneObjects load(const std::string& folder, const std::string* text, std::string& note) {
    fs::create_directories(folder);
    if (text) std::ofstream(folder + "/scene.owners.json", std::ios::binary) << *text;
    const std::vector<std::uint32_t> meshes{0, 0, 1, 1, 2, 2, 3, 3, 0, 1, 2, 3};
    return loadSceneOwners(folder + "/scene.pgr", meshes, 4, &note);
}

}  // namespace

TEST(SceneObjects, BaseNamesGroupsAndLookups) {
    const std::pair<const char*, const char*> names[] = {
        {"Chair001", "Chair"}, {"Chair_02", "Chair"}, {"Lamp [3]", "Lamp"}, {"Box001 [2]", "Box"}, {"Tree 12", "Tree"},
        {"Wall", "Wall"},      {"123", "123"},        {"_1", "_1"},         {"[5]", "[5]"},       {"Lamp [x]", "Lamp [x]"},
        {"  ", "  "}};
    for (const auto& [in, out] : names) EXPECT_EQ(objectBaseName(in), out) << in;

    SceneObjects m;
    m.items = {{"chair002", "b", 0, 0, 0, {{10, 5}}, 5}, {"Forest", "f1", 0, 1, 0, {{16, 3}}, 3},
               {"Chair001", "a", 0, 0, 0, {{15, 1}}, 1}, {"Forest", "f2", 0, 1, 0, {}, 0},
               {"Apple", "c", 0, 0, 0, {{0, 0}, {30, 2}}, 2}};
    buildObjectGroups(m, {"Chair", "x", "chair", "y", "Apple"});
    ASSERT_EQ(m.groups.size(), 4u);
    EXPECT_EQ(m.groups[0], (ObjectGroup{"Forest", {1}}));
    EXPECT_EQ(m.groups[1], (ObjectGroup{"Forest", {3}}));
    EXPECT_EQ(m.groups[2], (ObjectGroup{"Apple", {4}}));
    EXPECT_EQ(m.groups[3], (ObjectGroup{"Chair", {2, 0}}));
    EXPECT_EQ(m.items[0].group, 3u);
    m.rebuildInstanceIndex();
    EXPECT_EQ(m.instanceIndex.size(), 4u);
    const std::pair<std::uint32_t, int> owners[] = {{9, -1}, {10, 0}, {14, 0}, {15, 2}, {16, 1}, {19, -1}, {31, 4}, {32, -1}};
    for (const auto& [instance, item] : owners) EXPECT_EQ(m.itemOfInstance(instance), item) << instance;
    EXPECT_EQ(SceneObjects{}.itemOfInstance(0), -1);
    EXPECT_EQ(m.instanceRanges({0, 1}), (std::vector<InstanceRange>{{10, 5}, {16, 3}}));
    EXPECT_EQ(m.instanceRanges({0, 4, 3, 99}), (std::vector<InstanceRange>{{10, 5}, {30, 2}}));
    EXPECT_EQ(m.instanceRanges({0, 2}), (std::vector<InstanceRange>{{10, 6}}));
    EXPECT_EQ(m.findItem("a"), 2);
    EXPECT_EQ(m.findItem("A"), -1);
}

TEST(SceneOwners, NotesFallBackToMeshes) {
    const std::string root = test_support::freshFolder("owners");
    fs::create_directories(root + "/folder/scene.owners.json");
    const std::string owner = R"({"first":0,"count":2,"export_node":"Box01@12"})";
    const struct {
        const char* name;
        std::optional<std::string> text;
        std::string note;
    } cases[] = {
        {"missing", std::nullopt, "no scene.owners.json next to the scene"},
        {"empty", std::string(), "scene.owners.json is not valid JSON"},
        {"array", std::string("[1,2]"), "scene.owners.json is not valid JSON"},
        {"count", owners(owner, ""), "scene.owners.json describes -1 instances, the cache has 12"},
        {"fraction", owners(owner, R"("instance_count":12.5,)"), "scene.owners.json describes 12 instances, the cache has 12"},
        {"huge", owners(owner, R"("instance_count":1e300,)"),
         "scene.owners.json describes 9223372036854775807 instances, the cache has 12"},
        {"format", std::string(R"({"format":"Other","instance_count":12,"owners":[]})"), "scene.owners.json has an unknown format"},
        {"noOwners", std::string(R"({"format":"PentraxExportOwners","instance_count":12})"), "scene.owners.json has no owners"},
        {"notObject", owners("3"), "scene.owners.json owner is not an object"},
        {"firstHalf", owners(R"({"first":2.5,"count":1,"export_node":"a"})"), "scene.owners.json owner has an invalid instance range"},
        {"firstNegative", owners(R"({"first":-1,"count":1,"export_node":"a"})"), "scene.owners.json owner has an invalid instance range"},
        {"countBig", owners(R"({"first":0,"count":4294967296,"export_node":"a"})"), "scene.owners.json owner has an invalid instance range"},
        {"noCount", owners(R"({"first":0,"export_node":"a"})"), "scene.owners.json owner has an invalid instance range"},
        {"noNode", owners(R"({"first":0,"count":1,"export_node":7})"), "scene.owners.json owner has no export_node"},
        {"none", owners(R"({"first":12,"count":3},{"first":1,"count":0})"), "scene.owners.json lists no objects"},
    };
    for (const auto& c : cases) {
        std::string note = "stale";
        const std::string* text = c.text ? &*c.text : nullptr;
        const SceneObjects m = load(root + "/" + c.name, text, note);
        EXPECT_EQ(note, c.note) << c.name;
        EXPECT_EQ(m.source, "meshes") << c.name;
    }
    std::string note;
    EXPECT_EQ(loadSceneOwners(root + "/folder/scene.pgr", {0}, 1, &note).source, "meshes");
    EXPECT_EQ(note, "no scene.owners.json next to the scene");
    // A member of the wrong type: the JSON reader's words, still the per-mesh model.
    const std::string wrongType = owners(R"({"first":"0","count":1,"export_node":"a"})");
    EXPECT_EQ(load(root + "/wrongType", &wrongType, note).source, "meshes");
    EXPECT_FALSE(note.empty());
}

TEST(SceneOwners, ItemsAndPerMeshModel) {
    const std::string root = test_support::freshFolder("owners_items");
    const std::string text =
        owners(R"({"first":0,"count":4,"export_node":"Box01@12"},{"first":10,"count":5,"export_node":"Tree@1","host_name":"Oak","instancer":true},)"
               R"({"first":4,"count":2,"export_node":"Box01@12","layer":"Walls"},{"first":12,"count":1}, {"first":6,"count":0,"export_node":7})");
    std::string note = "stale";
    const SceneObjects m = load(root + "/a", &text, note);
    EXPECT_EQ(note, "");
    EXPECT_EQ(m.source, "scene.owners.json");
    ASSERT_EQ(m.items.size(), 3u);
    EXPECT_EQ(m.items[0].name, "Box01");
    EXPECT_EQ(m.items[0].key, "Box01@12");
    EXPECT_EQ(m.items[1].ranges, (std::vector<InstanceRange>{{10, 2}}));
    EXPECT_EQ(m.items[1].instanceCount, 2u);
    EXPECT_EQ(m.items[1].kind, 1);
    EXPECT_EQ(m.findItem("Box01@12"), 0);
    EXPECT_EQ(m.groups.size(), 3u);
    EXPECT_EQ(m.groups[0].name, "Oak");

    // Per mesh: meshes [3, 3, 1, 3] give Mesh 1 then Mesh 3; a mesh past the count joins nothing.
    const SceneObjects byMesh = buildObjectsByMesh({3, 3, 1, 3, 7}, 4);
    ASSERT_EQ(byMesh.items.size(), 2u);
    EXPECT_EQ(byMesh.items[0].name, "Mesh 1");
    EXPECT_EQ(byMesh.items[0].ranges, (std::vector<InstanceRange>{{2, 1}}));
    EXPECT_EQ(byMesh.items[1].key, "mesh:3");
    EXPECT_EQ(byMesh.items[1].ranges, (std::vector<InstanceRange>{{0, 2}, {3, 1}}));
    EXPECT_EQ(byMesh.items[1].instanceCount, 3u);
    EXPECT_EQ(byMesh.itemOfInstance(4), -1);
    std::vector<std::uint32_t> many;
    for (std::uint32_t k = 0; k < 11; ++k) many.push_back(10 - k);
    const std::vector<std::uint32_t> keys(11, 5);
    const SceneObjects ordered = buildObjectsByMesh(many, 11, &keys);
    EXPECT_EQ(ordered.items[2].name, "Mesh 2");
    EXPECT_EQ(ordered.items[10].name, "Mesh 10");
    EXPECT_EQ(ordered.items[10].materialKey, 5u);
    EXPECT_EQ(ordered.groups[10].items, (std::vector<std::uint32_t>{10}));
}
