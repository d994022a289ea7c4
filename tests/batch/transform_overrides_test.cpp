// Display names of material rows and the chunks of instance transforms, by tables.
#include <gtest/gtest.h>

#include "batch/transform_overrides.h"

TEST(TransformOverrides, MaterialDisplayNames) {
    // The name is shortened only for one non-empty word without underscores, followed by a number:
    // "Mtl_Oak_007_brdf" gives "Oak", while other names come back unchanged.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Mtl_Brick_12_brdf", "Brick"}, {"Mtl_Brick_brdf", "Mtl_Brick_brdf"},
        {"Mtl_Red_Brick_3_brdf", "Mtl_Red_Brick_3_brdf"}, {"Wall", "Wall"},
        {"Mtl__1_brdf", "Mtl__1_brdf"}, {"Mtl_A_brdf", "Mtl_A_brdf"}, {"Mtl_Oak_007_brdf", "Oak"},
    };
    for (const auto& [name, shown] : cases) EXPECT_EQ(batch::materialDisplayName(name), shown) << name;
}

TEST(TransformOverrides, InstanceTransformsGoInChunksOf4096) {
    std::vector<InstanceTransform> list(5000);
    // Numbering by position exposes a lost or reordered entry at the chunk boundary: 5000 splits
    // into 4096 and 904, so the second chunk starts at instance 4096.
    for (std::uint32_t i = 0; i < list.size(); ++i) list[i].instance = i;
    const auto chunks = batch::chunkInstanceTransforms(list);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].size(), 4096u);
    EXPECT_EQ(chunks[1].size(), 904u);
    EXPECT_EQ(chunks[1].front().instance, 4096u);
    EXPECT_TRUE(batch::chunkInstanceTransforms({}).empty());
}
