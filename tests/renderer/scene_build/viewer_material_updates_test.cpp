// Viewer layer numbering, viewer colours in the overrides, the clay word and progressive emitters.
#include "renderer/scene_build/viewer_material_updates.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

TEST(ViewerMaterialUpdates, BasePackedBitsColoursAndClay) {
    EXPECT_EQ(viewerLayerBaseOf(28 * 5 + 1, 3), 6u);
    EXPECT_EQ(viewerLayerBaseOf(56, 9), 9u);
    ViewerMaterialLayer v;
    v.roughness = 0.0f;
    EXPECT_EQ(packedLayerBits(v, 0xFFFFFFFFu), 10u << 16);
    v.roughness = 1.0f;
    v.kind = 1;
    EXPECT_EQ(packedLayerBits(v, 0), 255u << 16 | 1u << 29);
    v.baseLayer = 4;  // inherits bits 16-29 of its source, ignores its own kind and roughness
    EXPECT_EQ(packedLayerBits(v, 0xFFFF1234u), 0x3FFF0000u);

    ViewerMaterialLayer red, glass;
    red.colour[0] = 1.0f;
    glass.kind = 2;
    MaterialOverride own;
    own.layer = 10;
    own.baseColor = Vec3f{0, 1, 0};
    MaterialOverride bare;
    bare.layer = 12;
    const auto merged = mergeViewerMaterialColours(std::vector{own, bare}, std::vector{red, glass, red}, 10);
    ASSERT_EQ(merged.size(), 2u);  // layer 10 keeps its colour, 11 is glass, 12 takes the colour
    EXPECT_EQ(merged[0].baseColor->y, 1.0f);
    EXPECT_EQ(merged[1].baseColor->x, 1.0f);
    const auto appended = mergeViewerMaterialColours({}, std::vector{red}, 7);
    ASSERT_EQ(appended.size(), 1u);
    EXPECT_EQ(appended[0].layer, 7u);
    EXPECT_EQ(appended[0].tint, 0xFFFFFFu);

    EXPECT_TRUE(sameViewerMaterials(std::vector{red, glass}, std::vector{red, glass}));
    ViewerMaterialLayer changed = glass;
    changed.ior = 1.6f;
    EXPECT_FALSE(sameViewerMaterials(std::vector{red, glass}, std::vector{red, changed}));
    ViewerMaterialLayer nan = red;
    nan.roughness = NAN;
    EXPECT_FALSE(sameViewerMaterials(std::vector{nan}, std::vector{nan}));

    EXPECT_EQ(clayKeepWord(0xFFFFFFFFu), 0xFE7E0000u);
    EXPECT_EQ(clayKeepWord(0xFFFDFFFFu), 0u);
}

TEST(ViewerMaterialUpdates, ProgressiveEmittersCheckEveryTableFirst) {
    std::vector<std::uint32_t> frame(28 * 4, 0), asset(28 * 4, 0), live(28 * 3, 0);
    std::vector<std::vector<std::uint32_t>*> tables{&frame, &asset, &live};
    const std::vector<ProgressiveEmitter> ok{{2, {1, 2, 3, 4}}};
    EXPECT_TRUE(writeProgressiveEmitters(ok, tables));
    EXPECT_EQ(std::bit_cast<float>(live[2 * 28 + 7]), 4.0f);
    EXPECT_FALSE(writeProgressiveEmitters(ok, tables));
    // Layer 3 fits the frame and asset tables but not the live one: nothing is written anywhere.
    const auto before = std::make_tuple(frame, asset, live);
    for (const auto& bad : {std::vector<ProgressiveEmitter>{{2, {9, 9, 9, 9}}, {3, {5, 5, 5, 5}}},
                            std::vector<ProgressiveEmitter>{{1, {5, 5, 5, 5}}}}) {
        try {
            writeProgressiveEmitters(bad, tables);
            ADD_FAILURE() << "refused";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Progressive emitter outside the preview's slots");
        }
        EXPECT_EQ(std::make_tuple(frame, asset, live), before);
    }
    // Without a live table the same record is written to the other two.
    std::vector<std::vector<std::uint32_t>*> two{&frame, &asset, nullptr};
    EXPECT_TRUE(writeProgressiveEmitters(std::vector<ProgressiveEmitter>{{3, {5, 5, 5, 5}}}, two));
}
