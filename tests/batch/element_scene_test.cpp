// The element scene: wire colours and material names read by tables of cases, the objects and
// assets of an owners model with unowned instances, and when a job needs one.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "batch/element_scene.h"

using Json = nlohmann::json;

TEST(ElementScene, WireColoursFromTheOwnersFile) {
    struct Case {
        const char* owners;
        std::map<std::string, std::uint32_t> colours;
    };
    const Case cases[] = {
        {R"({"owners": [{"wire": [300, -5, 12.9], "export_node": "a"}]})", {{"a", 0xFF000Cu}}},
        {R"({"owners": [{"wire": [1, 2], "export_node": "a"}, {"wire": [1, 2, 3, 4], "export_node": "b"}]})", {}},
        // A later owner of the same node replaces the colour; owners without both members are skipped.
        {R"({"owners": [{"wire": [1, 2, 3], "export_node": "n"}, {"wire": [0, 0, 255], "export_node": "n"},
                        {"wire": [9, 9, 9]}, {"export_node": "m"}, 7]})",
         {{"n", 0x0000FFu}}},
        // A member of another type empties the whole map.
        {R"({"owners": [{"wire": [1, 2, 3], "export_node": "a"}, {"wire": [1, 2, 3], "export_node": 5}]})", {}},
        {R"({"owners": [{"wire": [1, "x", 3], "export_node": "a"}]})", {}},
        {R"({"other": 1})", {}},
        {R"([1, 2])", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(batch::readWireColours(Json::parse(c.owners)), c.colours) << c.owners;
}

TEST(ElementScene, MaterialNamesFromTheAudit) {
    struct Case {
        const char* audit;
        std::map<std::uint32_t, std::string> names;
    };
    const Case cases[] = {
        {R"({"surface_maps": [{"layer": 3, "material": "Oak"}, {"layer": 9999999.7, "material": "Far"},
                              {"layer": 10000000, "material": "Out"}, {"layer": -1, "material": "Neg"},
                              {"material": "NoLayer"}, {"layer": 4, "material": 12}, "text"]})",
         {{3, "Oak"}, {9999999, "Far"}}},
        {R"({"surface_maps": [{"layer": 3, "material": "Oak"}, {"layer": 3, "material": "Pine"}]})", {{3, "Pine"}}},
        // An entry without "material" empties the names.
        {R"({"surface_maps": [{"layer": 3, "material": "Oak"}, {"layer": 4}]})", {}},
        {R"({"surface_maps": [{"layer": "3", "material": "Oak"}]})", {}},
        {R"({})", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(batch::readAuditMaterialNames(Json::parse(c.audit)), c.names) << c.audit;
}

TEST(ElementScene, ObjectsAndAssetsOfTheOwnersWithUnownedInstances) {
    // Without owners every instance is its own object in the one "ungrouped" asset.
    const render_output::ElementScene bare = batch::elementSceneFromOwners(SceneObjects{}, 3, {});
    EXPECT_EQ(bare.objectNames, (std::vector<std::string>{"instance_0", "instance_1", "instance_2"}));
    EXPECT_EQ(bare.assetNames, std::vector<std::string>{"ungrouped"});
    EXPECT_EQ(bare.instanceAsset, (std::vector<std::int32_t>{0, 0, 0}));
    EXPECT_EQ(bare.instanceObject, (std::vector<std::int32_t>{0, 1, 2}));
    EXPECT_EQ(bare.objectColors, (std::vector<std::uint32_t>{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}));

    // Two items of layer 1 sharing one export node (and its colour), one unnamed item of
    // layer 0; instance 2 has no owner.
    SceneObjects owners;
    owners.source = "scene.owners.json";
    owners.instanceCount = 5;
    owners.groups = {{"Walls", {2}}, {"Props", {0, 1}}};
    owners.items = {{"Chair", "node:7", 1, 0, 0, {{0, 2}}, 2},
                    {"Chair copy", "node:7", 1, 0, 0, {{3, 1}}, 1},
                    {"", "node:9", 0, 0, 0, {{4, 1}}, 1}};
    owners.rebuildInstanceIndex();
    const render_output::ElementScene scene = batch::elementSceneFromOwners(owners, 5, {{"node:7", 0x102030u}});
    EXPECT_EQ(scene.objectNames, (std::vector<std::string>{"Chair", "Chair copy", "node:9", "instance_2"}));
    EXPECT_EQ(scene.objectColors, (std::vector<std::uint32_t>{0x102030u, 0x102030u, 0xFFFFFFFFu, 0xFFFFFFFFu}));
    EXPECT_EQ(scene.assetNames, (std::vector<std::string>{"Walls", "Props", "ungrouped"}));
    EXPECT_EQ(scene.instanceObject, (std::vector<std::int32_t>{0, 0, 3, 1, 2}));
    EXPECT_EQ(scene.instanceAsset, (std::vector<std::int32_t>{1, 1, 2, 1, 0}));
}

TEST(ElementScene, JobsThatNeedIt) {
    OutputOptions plain;
    EXPECT_FALSE(batch::needsElementScene({2, 3, 7, 13}, plain, nullptr));
    for (std::uint32_t e : {14u, 15u, 16u, 17u, 18u, 27u, 28u}) EXPECT_TRUE(batch::needsElementScene({e}, plain, nullptr));
    OutputOptions lightSelect;
    lightSelect.lightSelect = "key";
    EXPECT_TRUE(batch::needsElementScene({}, lightSelect, nullptr));
    const Json sequences[] = {Json::parse(R"({"elements": "Normals,CryptoObject"})"),
                              Json::parse(R"({"outputOptions": "LightSelect=key"})"),
                              Json::parse(R"({"elements": "wireColor"})")};
    for (const Json& s : sequences) EXPECT_TRUE(batch::needsElementScene({}, plain, &s)) << s.dump();
    const Json other = Json::parse(R"({"elements": "normals", "outputOptions": 5})");
    EXPECT_FALSE(batch::needsElementScene({}, plain, &other));
}
