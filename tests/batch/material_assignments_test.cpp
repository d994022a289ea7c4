// The assignment list's rules: how a new assignment enters it and how it resolves to layer
// moves, with the batch renderer's own look-ups beside them.

#include "batch/material_assignments.h"
#include "batch/project_materials.h"

#include "support/process_driver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using material_lister::insertMaterialAssignment;

TEST(MaterialAssignments, NewAssignmentsMergeWithTheObjectsEarlierOne) {
    std::vector<MaterialAssignment> list = {{"Table", "Oak", "Steel"}};
    // Chair and Lamp have no earlier entry in the list, so each is appended. Lamp is there to show
    // whether a later merge changes the order.
    insertMaterialAssignment(list, {"Chair", "A", "B"});
    insertMaterialAssignment(list, {"Lamp", "X", "Y"});
    // Chair already goes from A to B, so adding B to C leaves one entry from A to C. The merged
    // entry goes to the end, behind Lamp, instead of keeping its old place.
    insertMaterialAssignment(list, {"Chair", "B", "C"});
    EXPECT_EQ(list, (std::vector<MaterialAssignment>{{"Table", "Oak", "Steel"}, {"Lamp", "X", "Y"}, {"Chair", "A", "C"}}));
    // A to C followed by C to A would merge into A to A, so the Chair entry disappears altogether.
    insertMaterialAssignment(list, {"Chair", "C", "A"});
    EXPECT_EQ(list, (std::vector<MaterialAssignment>{{"Table", "Oak", "Steel"}, {"Lamp", "X", "Y"}}));
    // Another object's entry, or an entry that does not end on the new "from", stays apart.
    list = {{"Chair", "A", "D"}};
    insertMaterialAssignment(list, {"Chair", "B", "C"});
    insertMaterialAssignment(list, {"Stool", "D", "E"});
    EXPECT_EQ(list, (std::vector<MaterialAssignment>{{"Chair", "A", "D"}, {"Chair", "B", "C"}, {"Stool", "D", "E"}}));
    // An identity or an assignment without an object changes nothing.
    insertMaterialAssignment(list, {"Chair", "A", "A"});
    insertMaterialAssignment(list, {"", "A", "B"});
    EXPECT_EQ(list.size(), 3u);
}

TEST(MaterialAssignments, UnknownNamesAndObjectsAreCountedNotMoved) {
    const std::map<std::string, std::uint32_t> layers = {{"Oak", 1}, {"Steel", 2}, {"Red", 40}};
    // Layer 0 is the look-up's answer for an unknown name, which is why the real layers in the
    // table start at 1.
    const auto layerOf = [&](const std::string& name) {
        const auto it = layers.find(name);
        return it == layers.end() ? 0u : it->second;
    };
    // An unknown object gives nullopt and a known object without instances gives an empty list.
    // The resolver must count both as unresolved.
    const auto instancesOf = [](const MaterialAssignment& a) -> std::optional<std::vector<FaceRun>> {
        if (a.object == "Chair") return std::vector<FaceRun>{{3, 2}};
        if (a.object == "Empty") return std::vector<FaceRun>{};
        return std::nullopt;
    };
    const std::vector<MaterialAssignment> list = {
        {"*", "Oak", "Red"},  {"Chair", "Steel", "Red"}, {"Ghost", "Oak", "Red"},
        {"Empty", "Oak", "Red"}, {"Chair", "Pine", "Red"}, {"*", "Oak", "Nothing"}};
    // The odd starting value shows that the resolver sets the count and does not add to it.
    std::uint64_t unresolved = 99;
    const std::vector<LayerReassignment> moves =
        material_lister::resolveMaterialAssignments(list, instancesOf, layerOf, &unresolved);
    ASSERT_EQ(moves.size(), 2u);
    // An empty run list is how "*" reaches the whole scene. A move for "Empty" would look exactly
    // the same, so that assignment has to be dropped.
    EXPECT_TRUE(moves[0].instanceRuns.empty());
    EXPECT_EQ(moves[0].source, 1u);
    EXPECT_EQ(moves[0].target, 40u);
    EXPECT_EQ(moves[1].instanceRuns, (std::vector<FaceRun>{{3, 2}}));
    EXPECT_EQ(moves[1].source, 2u);
    // The four are Ghost, Empty, the unknown source Pine and the unknown target Nothing.
    EXPECT_EQ(unresolved, 4u);
}

TEST(MaterialAssignments, SurfaceMapsSkipLayersThatNameNoLayer) {
    const std::filesystem::path audit = test_support::freshFolder("surface-maps-layers") + "/material-audit.json";
    // 4294967296 is one more than a 32-bit layer can hold and would wrap to 0 if it were simply
    // narrowed, as 2.5 would be cut to 2. The temporary stream closes at the end of the statement,
    // so the file is complete before it is read.
    std::ofstream(audit) << R"({"surface_maps":[{"layer":2.5,"material":"Half"},{"layer":-1,"material":"Neg"},
        {"layer":4294967296,"material":"Big"},{"layer":3,"material":"Oak"},{"material":"None"}]})";
    EXPECT_EQ(batch::readSurfaceMaps(audit), (std::map<std::string, std::uint32_t>{{"Oak", 3}}));
}
