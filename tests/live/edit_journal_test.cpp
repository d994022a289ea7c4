// The journal of a session's live edits: the newest value of each thing wins, part by part,
// and the journal's text reads back as the same live snapshot.
#include "live/edit_journal.h"

#include <gtest/gtest.h>

namespace {

// Identity axes with a shift along x: the twelve floats are three rows of four, so x sits at index
// 3, the end of the first row.
InstanceTransform moved(std::uint32_t instance, float x) {
    InstanceTransform t{instance, {1, 0, 0, x, 0, 1, 0, 0, 0, 0, 1, 0}};
    return t;
}

}  // namespace

TEST(LiveEditJournal, TheNewestValueOfEachThingWinsPartByPart) {
    LiveSnapshot journal;
    // An empty journal gives no text at all rather than an empty JSON object, so it must not be
    // handed to the JSON parser, which throws on empty input.
    EXPECT_EQ(liveSnapshotText(journal), "");

    LiveDelta first;
    LiveLightEdit dim;
    dim.id = 7;
    dim.enabled = false;
    dim.intensityScale = 0.5f;
    first.lights = {dim};
    LiveMaterialEdit red;
    red.layer = 2;
    red.color = Vec3f{1, 0, 0};
    red.roughness = 0.3f;
    first.materials = {red};
    first.assignments = {{4, 1, 2}};
    first.visibility = {{5, false}};
    recordLiveEdits(journal, {moved(3, 1.0f)}, &first);

    LiveDelta second;
    LiveLightEdit recoloured;
    recoloured.id = 7;
    recoloured.color = Vec3f{0, 0, 1};
    second.lights = {recoloured};
    LiveMaterialEdit shinier;
    shinier.layer = 2;
    shinier.roughness = 0.1f;
    second.materials = {shinier};
    second.assignments = {{6, 1, 3}};
    second.visibility = {{5, true}};
    // Instance 3 comes first here, yet the checks below expect instance 1 at index 0: transforms
    // end up ordered by instance, not by arrival, and the new value for 3 replaces x = 1.
    recordLiveEdits(journal, {moved(3, 2.0f), moved(1, 0.5f)}, &second);
    // No transforms and a null delta have to leave the journal untouched, without even an empty
    // assignment batch.
    recordLiveEdits(journal, {}, nullptr);

    ASSERT_EQ(journal.transforms.size(), 2u);
    EXPECT_EQ(journal.transforms[0], moved(1, 0.5f));
    EXPECT_EQ(journal.transforms[1], moved(3, 2.0f));
    ASSERT_EQ(journal.delta.lights.size(), 1u);
    const LiveLightEdit& light = journal.delta.lights[0];
    EXPECT_EQ(light.enabled, false);
    EXPECT_EQ(light.intensityScale, 0.5f);
    EXPECT_EQ(light.color, (Vec3f{0, 0, 1}));
    ASSERT_EQ(journal.delta.materials.size(), 1u);
    EXPECT_EQ(journal.delta.materials[0].color, (Vec3f{1, 0, 0}));
    EXPECT_EQ(journal.delta.materials[0].roughness, 0.1f);
    // Assignments are not merged like the other parts: the two deltas that carried some leave one
    // batch each.
    EXPECT_EQ(journal.assignBatches.size(), 2u);
    ASSERT_EQ(journal.delta.visibility.size(), 1u);
    EXPECT_TRUE(journal.delta.visibility[0].visible);

    // The text is what a recovery reads back.
    const std::string text = liveSnapshotText(journal);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(parseLiveSnapshot(nlohmann::json::parse(text), true), journal);

    // A whole light record replaces the parts recorded before it; a map replaces a colour.
    LiveDelta third;
    LiveLightEdit replaced;
    replaced.id = 7;
    replaced.record = SceneLight{};
    third.lights = {replaced};
    LiveMaterialEdit mapped;
    mapped.layer = 2;
    mapped.map = std::filesystem::path("/maps/brick.png");
    third.materials = {mapped};
    recordLiveEdits(journal, {}, &third);
    // These checks ask whether a part is still set, not what it holds. Keeping the old scale of
    // 0.5 would apply it on top of the new record.
    EXPECT_TRUE(journal.delta.lights[0].record);
    EXPECT_FALSE(journal.delta.lights[0].enabled);
    EXPECT_FALSE(journal.delta.lights[0].intensityScale);
    EXPECT_FALSE(journal.delta.materials[0].color);
    // A map displaces only the colour; the roughness from the second delta stays.
    EXPECT_EQ(journal.delta.materials[0].roughness, 0.1f);
}

TEST(LiveEditJournal, AdditionsAreRecordedInOrder) {
    LiveSnapshot journal;
    recordLiveAddition(journal, {});
    EXPECT_TRUE(journal.additions.empty()) << "an addition without bundles adds nothing";
    recordLiveAddition(journal, {{"/bundles/a"}, false, 40, 2, {{3, 1}}});
    recordLiveAddition(journal, {{"/bundles/b"}, true, 42, 1, {}});
    ASSERT_EQ(journal.additions.size(), 2u);
    EXPECT_EQ(journal.additions[1].first, 42u);
    EXPECT_EQ(parseLiveSnapshot(nlohmann::json::parse(liveSnapshotText(journal)), true), journal);
}
