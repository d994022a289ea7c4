// Object transform overrides before the renderer exists: which matrices are usable, and the
// baking of overrides that move more instances than the renderer keeps dynamic.
#include "batch/project_objects.h"
#include "batch/transform_overrides.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "scene/asset.h"

TEST(ObjectOverrides, UsableTransforms) {
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        Transform3x4 m;
        bool usable;
    } cases[] = {
        {{1, 0, 0, 5, 0, 1, 0, 0, 0, 0, 1, 0}, true},
        {{0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0}, true},          // rotation
        {{-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, false},         // mirrored: negative determinant
        {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, false},          // flat
        {{5e-4f, 0, 0, 0, 0, 5e-4f, 0, 0, 0, 0, 5e-4f, 0}, false},  // determinant below 1e-9
        {{1000, 0, 0, 0, 0, 1000, 0, 0, 0, 0, 1000, 0}, false},     // determinant 1e9
        {{1, 0, 0, 1e7f, 0, 1, 0, 0, 0, 0, 1, 0}, true},
        {{1, 0, 0, 2e7f, 0, 1, 0, 0, 0, 0, 1, 0}, false},
        {{1, 0, 0, inf, 0, 1, 0, 0, 0, 0, 1, 0}, false},
        {{1, 0, 0, std::nanf(""), 0, 1, 0, 0, 0, 0, 1, 0}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(batch::isUsableOverrideTransform(c.m), c.usable) << c.m[0] << " " << c.m[3];
}

// Up to 65,536 moved instances stay with the renderer; beyond, the usable overrides of known
// objects are written into the instance rows (cut at the table's end) and leave the project.
TEST(ObjectOverrides, BakingOnlyBeyondTheDynamicSet) {
    SceneObjects owners;
    owners.items = {{"Big", "big", 0, 0, 0, {{0, 60000}}, 60000},
                    {"Rest", "rest", 0, 0, 0, {{60000, 5537}}, 5537},
                    {"Bad", "bad", 0, 0, 0, {{0, 1}}, 1}};
    const Transform3x4 shift = {1, 0, 0, 2, 0, 1, 0, 0, 0, 0, 1, 0};
    const Transform3x4 mirror = {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    for (const bool beyond : {false, true}) {
        SCOPED_TRACE(beyond);
        auto asset = Asset::makeEmpty(2);
        asset->instances.assign(65000, RaytracingInstanceDesc{});
        for (RaytracingInstanceDesc& d : asset->instances) {
            d.transform[0][0] = d.transform[1][1] = d.transform[2][2] = 1;
            d.transform[0][3] = 1;
        }
        StudioProject project;
        project.transforms.objects = {{"big", shift}, {"rest", shift}, {"ghost", shift}};
        if (beyond) project.transforms.objects.push_back({"bad", mirror});
        else project.transforms.objects[1].key = "rest-unknown";
        const std::uint64_t baked = batch::bakeTransformOverrides(project, owners, *asset);
        if (!beyond) {
            EXPECT_EQ(baked, 0u);
            EXPECT_EQ(project.transforms.objects.size(), 3u);
            EXPECT_EQ(asset->instances[64999].transform[0][3], 1.0f);
            continue;
        }
        EXPECT_EQ(baked, 65000u);  // 60,000 of Big and the 5,000 of Rest inside the table
        ASSERT_EQ(project.transforms.objects.size(), 2u);
        EXPECT_EQ(project.transforms.objects[0].key, "ghost");
        EXPECT_EQ(project.transforms.objects[1].key, "bad");
        EXPECT_EQ(asset->instances[0].transform[0][3], 3.0f);
        EXPECT_EQ(asset->instances[64999].transform[0][3], 3.0f);
        EXPECT_EQ(asset->instances[64999].transform[0][0], 1.0f);
    }
}
