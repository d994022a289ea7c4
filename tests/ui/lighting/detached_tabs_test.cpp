// Detached tabs: the host changes kept per light, layer and instance, and the one delta a
// re-attach hands back.
#include "environment_source_fixture.h"

using environment_tab::handleEnvironmentSourceCommand;

namespace {

// Sets only the layer, so the optional fields start out empty and a test fills in just the ones
// its edit should carry.
LiveMaterialEdit edit(std::uint32_t layer) {
    LiveMaterialEdit e;
    e.layer = layer;
    return e;
}

}  // namespace

TEST_F(EnvironmentSourceTest, MaterialEditsMergePerLayer) {
    std::map<std::uint32_t, LiveMaterialEdit> kept;
    // Four edits to the same layer with one field each must fold into a single entry. The order of
    // the loop below matters: the colour comes before the map, so the map has something to clear,
    // and the metal switch is still on when the later metalness arrives.
    LiveMaterialEdit a = edit(5), b = edit(5), c = edit(5), d = edit(5);
    a.roughness = 0.3f;
    b.color = Vec3f{1, 0, 0};
    c.map = std::filesystem::path("/maps/wood.png");
    d.metal = true;
    for (const LiveMaterialEdit& e : {a, b, c, d}) bufferMaterialEdit(kept, e);
    ASSERT_EQ(kept.size(), 1u);
    const LiveMaterialEdit& m = kept.at(5);
    EXPECT_EQ(m.roughness, 0.3f);
    EXPECT_EQ(m.map, std::filesystem::path("/maps/wood.png"));
    EXPECT_FALSE(m.color) << "a map clears the colour";
    LiveMaterialEdit e = edit(5);
    e.metalness = 0.5f;
    bufferMaterialEdit(kept, e);
    EXPECT_FALSE(kept.at(5).metal) << "a metalness clears the metal switch";
    EXPECT_EQ(kept.at(5).metalness, 0.5f);
}

TEST_F(EnvironmentSourceTest, AFullLightRecordWinsAndPartialEditsPatch) {
    std::map<std::uint32_t, LiveLightEdit> kept;
    LiveLightEdit partial;
    partial.id = 3;
    partial.intensityScale = 2.0f;
    bufferLightEdit(kept, partial);
    // The earlier partial edit scaled the intensity by 2. The comparison with full proves that
    // this scale is gone and not merged into the record.
    LiveLightEdit full;
    full.id = 3;
    full.record = SceneLight{};
    full.name = "Key";
    bufferLightEdit(kept, full);
    EXPECT_EQ(kept.at(3), full) << "the full record wins whole";
    // The other way round, an edit without a record only patches the kept one: its colour is
    // added, while the record and the name Key stay.
    LiveLightEdit colour;
    colour.id = 3;
    colour.color = Vec3f{1, 1, 0};
    colour.name = "ignored";
    bufferLightEdit(kept, colour);
    EXPECT_EQ(kept.at(3).name, "Key");
    EXPECT_TRUE(kept.at(3).record.has_value());
    EXPECT_EQ(kept.at(3).color, colour.color);
}

TEST_F(EnvironmentSourceTest, AnAssignmentBackWhereItStartedHandsNothingBack) {
    // The command is a toggle: the first 942 detaches the materials tab and the second re-attaches
    // it. 941 does the same for lights and 2709 for objects.
    ASSERT_EQ(handleEnvironmentSourceCommand(942), 1);
    LiveDelta there, back;
    // Instance 7 goes from layer 2 to 4 and then from 4 back to 2. Both moves count as pending, so
    // the status says 2, although their net effect is none and no delta is handed back.
    there.assignments.push_back({7, 2, 4});
    back.assignments.push_back({7, 4, 2});
    bufferDetachedTabChanges(there);
    bufferDetachedTabChanges(back);
    EXPECT_EQ(tabLocks()[2].pending, 2u);
    EXPECT_EQ(linesStarting("LIVE LOCK buffered materials count=").back(), "LIVE LOCK buffered materials count=2");
    ASSERT_EQ(handleEnvironmentSourceCommand(942), 1);
    EXPECT_EQ(statuses.back(), "Live Link: materials re-attached; 2 buffered 3ds Max change(s) are applied.");
    EXPECT_FALSE(takeReattachDelta().has_value()) << "instance 7 is back on layer 2: nothing to hand back";

    ASSERT_EQ(handleEnvironmentSourceCommand(941), 1);
    ASSERT_EQ(handleEnvironmentSourceCommand(941), 1);
    EXPECT_EQ(statuses.back(), "Live Link: lights re-attached to 3ds Max (no changes were buffered).");
    EXPECT_FALSE(takeReattachDelta().has_value());
}

TEST_F(EnvironmentSourceTest, TwoTabsReattachedShareOneDelta) {
    handleEnvironmentSourceCommand(2709);
    handleEnvironmentSourceCommand(942);
    LiveDelta d;
    // Instance 9 comes twice and out of order, so the result shows both the sorting and that its
    // later true replaces the false.
    d.visibility = {{9, false}, {2, true}, {9, true}};
    LiveMaterialEdit m = edit(5);
    m.roughness = 0.3f;
    d.materials.push_back(m);
    d.lights.push_back(LiveLightEdit{});
    // The call edits its argument: it moves the entries of detached tabs into the buffers and
    // leaves the rest for the caller to apply.
    bufferDetachedTabChanges(d);
    EXPECT_EQ(d.lights.size(), 1u) << "the Lights tab is attached: its edits apply";
    EXPECT_TRUE(d.materials.empty());
    handleEnvironmentSourceCommand(2709);
    handleEnvironmentSourceCommand(942);
    // Both tabs were re-attached before this take, so one delta carries the visibility and the
    // material edits. Taking it empties the store, as the last check shows.
    const std::optional<LiveDelta> back = takeReattachDelta();
    ASSERT_TRUE(back.has_value());
    const std::vector<LiveVisibilityEdit> visibility{{2, true}, {9, true}};
    EXPECT_EQ(back->visibility, visibility) << "ascending instances, the later value wins";
    ASSERT_EQ(back->materials.size(), 1u);
    EXPECT_EQ(back->materials[0].roughness, 0.3f);
    EXPECT_FALSE(takeReattachDelta().has_value());
}
