/*
 * Pins down how the live edit records behave as values: what they hold when freshly built, and
 * what copying and moving leave on both sides. The move and copy tests share one richly filled
 * delta and compare whole records with ==, so a part lost on the way shows up as inequality. The
 * default values are checked separately, for the light record down to its raw words.
 */
#include "live/edit_records.h"
#include "live/link/request.h"
#include "live/snapshot_records.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

namespace {

// Fills many unlike parts (lists, optionals, texts, a flag) so that a copy or move that forgets
// one is noticed. Two calls give equal deltas, which lets a test compare against a fresh one.
LiveDelta filledDelta() {
    LiveDelta delta;
    LiveMaterialEdit material;
    material.layer = 7;
    material.map = "/maps/oak.png";
    material.cc = LiveColourCorrection{};
    delta.materials.push_back(material);
    delta.assignments.push_back({12, 3, 4});
    LiveLightEdit light;
    light.id = 9;
    light.record = LiveLightValue{};
    light.record->radiance = 40.0f;
    light.profile = {2, 1, 0, 0, 0, 0};
    light.name = "Lamp";
    delta.lights.push_back(light);
    delta.visibility.push_back({10, false});
    delta.environment = R"({"sunIntensity":2})";
    delta.environmentMap = "/hdri/dusk";
    delta.cameras = R"([{"source":"cam"}])";
    delta.addBundles = {"/bundles/a", "/bundles/b"};
    delta.addHidden = true;
    delta.retire.push_back({100, 5});
    delta.lightLinks = std::vector<std::uint32_t>{0, 0, 3};
    delta.clippers = R"({"point":[0,0,0]})";
    return delta;
}

TEST(LiveEditRecords, LightRecordStartsZeroButForItsTwoScaleFactors) {
    // 24 words are 96 bytes. The copy below takes its length from the record, so this count has to
    // keep up with the record's size.
    std::array<std::uint32_t, 24> words{};
    const LiveLightValue record;
    std::memcpy(words.data(), &record, sizeof record);
    const float one = 1.0f;
    // The words are compared as integers, so 1.0f is needed as its bit pattern too; a negative
    // zero would also fail against 0u.
    std::uint32_t oneBits = 0;
    std::memcpy(&oneBits, &one, sizeof one);
    for (std::size_t i = 0; i < words.size(); ++i)
        EXPECT_EQ(words[i], (i == 21 || i == 22) ? oneBits : 0u) << "word " << i;
}

TEST(LiveEditRecords, ColourCorrectionStartsAtItsNeutralValues) {
    const LiveColourCorrection cc;
    EXPECT_FALSE(cc.invert);
    const std::array<float, 9> values{cc.hue,   cc.saturation,   cc.tint.x,    cc.tint.y, cc.tint.z,
                                      cc.tintStrength, cc.brightness, cc.contrast, cc.gamma};
    EXPECT_EQ(values, (std::array<float, 9>{0, 0, 1, 1, 1, 0, 0, 0, 1}));
}

TEST(LiveEditRecords, MaterialEditCopiesAndMovesItsOptionalMapAsItIs) {
    LiveMaterialEdit withoutMap;
    withoutMap.layer = 2;
    withoutMap.roughness = 0.5f;
    const LiveMaterialEdit copy = withoutMap;
    EXPECT_FALSE(copy.map.has_value());
    EXPECT_EQ(copy, withoutMap);

    LiveMaterialEdit withMap;
    withMap.map = "/maps/oak.png";
    const LiveMaterialEdit moved = std::move(withMap);
    ASSERT_TRUE(moved.map.has_value());
    EXPECT_EQ(*moved.map, "/maps/oak.png");
    // The move behaves like that of std::optional: the source stays set and only its content is
    // emptied. Code that tests has_value() after a move still sees a map.
    ASSERT_TRUE(withMap.map.has_value());  // NOLINT(bugprone-use-after-move): the source keeps an empty text
    EXPECT_TRUE(withMap.map->empty());
}

TEST(LiveEditRecords, DeltaCopiesAreIndependentAndAMovedFromDeltaIsEmpty) {
    const LiveDelta original = filledDelta();
    // Without this, the comparisons with an empty delta further down could pass without proving
    // anything.
    ASSERT_NE(original, LiveDelta{});

    LiveDelta copy = original;
    // Both changes reach into nested storage. The copy now has radiance 1 and four links, while
    // the original must keep 40 and three.
    copy.lights[0].record->radiance = 1.0f;
    copy.lightLinks->push_back(8);
    EXPECT_EQ(original.lights[0].record->radiance, 40.0f);
    EXPECT_EQ(original.lightLinks->size(), 3u);

    // Construction and assignment over a delta that already holds edits.
    LiveDelta source = original;
    const LiveDelta constructed = std::move(source);
    EXPECT_EQ(constructed, original);
    // This asks more than a memberwise move gives: a moved optional such as lightLinks would stay
    // set with an empty list and so differ from LiveDelta{}.
    EXPECT_EQ(source, LiveDelta{});  // NOLINT(bugprone-use-after-move)

    LiveDelta target = filledDelta();
    // The target now differs from the original but still holds other edits, so the assignment has
    // to replace its content, not add to it.
    target.materials.clear();
    source = original;
    target = std::move(source);
    EXPECT_EQ(target, original);
    EXPECT_EQ(source, LiveDelta{});  // NOLINT(bugprone-use-after-move)
}

TEST(LiveEditRecords, SnapshotAndRequestMoveTheirDeltaOut) {
    LiveSnapshot snapshot;
    snapshot.additions.push_back({{"/bundles/a"}, false, 40, 2, {{3, 1}}});
    snapshot.transforms.push_back({5, {1, 0, 0, 2, 0, 1, 0, 0, 0, 0, 1, 0}});
    snapshot.delta = filledDelta();
    snapshot.assignBatches.push_back({{12, 3, 4}});
    // Taken before the move, since the source can no longer serve as the reference afterwards.
    const LiveSnapshot kept = snapshot;
    const LiveSnapshot moved = std::move(snapshot);
    EXPECT_EQ(moved, kept);
    EXPECT_EQ(snapshot.delta, LiveDelta{});  // NOLINT(bugprone-use-after-move)

    LiveLinkRequest request;
    request.ids = {4};
    request.delta = filledDelta();
    // Moves the delta inside the optional, not the optional itself, so request.delta stays set and
    // can still be dereferenced below.
    LiveDelta taken = std::move(*request.delta);
    EXPECT_EQ(taken, filledDelta());
    EXPECT_EQ(*request.delta, LiveDelta{});
}

TEST(LiveEditRecords, RequestAndCameraPoseStartAtTheirQueueDefaults) {
    const LiveLinkRequest request;
    EXPECT_TRUE(request.ids.empty());
    EXPECT_TRUE(request.enveloped);
    EXPECT_FALSE(request.frameOnly || request.lightsOnly || request.taken || request.timeOnly);
    EXPECT_EQ(request.addedFirst, -1);
    EXPECT_EQ(request.addedCount, 0);
    EXPECT_FALSE(request.camera || request.delta || request.switchProject || request.animationText);

    const LiveCameraPose pose;
    EXPECT_FALSE(pose.hasView);
    // Even without a view the pose has a usable orientation: two unit vectors at right angles,
    // with z up.
    EXPECT_EQ(pose.forward, (Vec3f{0, 1, 0}));
    EXPECT_EQ(pose.up, (Vec3f{0, 0, 1}));
    EXPECT_EQ(pose.viewFieldOfView, 0.0f);
    EXPECT_TRUE(pose.source.empty());
}

}  // namespace
