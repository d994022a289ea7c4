/*
 * Checks that the smaller records behave as plain values: changing a copy leaves its source alone,
 * assignment also transfers absence, and a move empties the texts and lists it takes from. The
 * records mix strings, lists and optionals, and each of these can go wrong separately.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/records/camera_records.h"
#include "app/records/material_override.h"
#include "app/records/state_sets.h"
#include "app/records/transform_overrides.h"

namespace {

TEST(ValueSemantics, CopiesOfSharedRecordsAreIndependent) {
    MaterialOverride m;
    m.layer = 4;
    m.name = "Glass";
    m.baseCC = MaterialColorCorrection{};
    m.emission = Vec3f{1, 0.5f, 0};
    MaterialOverride assigned;
    assigned = m;
    EXPECT_EQ(assigned, m);
    assigned.name += " 2";
    // The edits reach inside one optional and clear another, so the checks below fail if either is
    // shared with the source.
    assigned.baseCC->hue = 30;
    assigned.emission.reset();
    EXPECT_EQ(m.name, "Glass");
    EXPECT_EQ(m.baseCC->hue, 0.0f);
    EXPECT_TRUE(m.emission.has_value());
    // Assigning an absent optional onto a present one removes the target's value.
    MaterialOverride plain;
    m = plain;
    EXPECT_FALSE(m.baseCC.has_value());

    std::vector<CameraBookmark> cameras(3);
    // The thumbnails get 1, 2 and 3 bytes, so the last one must still hold 3 after its copy is
    // cleared.
    for (std::size_t i = 0; i < cameras.size(); ++i) cameras[i].thumbnailPng.assign(i + 1, 7);
    std::vector<CameraBookmark> copied = cameras;
    copied[2].thumbnailPng.clear();
    EXPECT_EQ(cameras[2].thumbnailPng.size(), 3u);

    TransformOverrides t;
    t.objects = {{"a", kIdentityTransform}};
    t.lights = {{1, "l", kIdentityTransform}};
    const TransformOverrides tCopy = t;
    t.objects[0].key = "b";
    EXPECT_EQ(tCopy.objects[0].key, "a");
    std::optional<TransformOverrides> optional = tCopy;
    optional.reset();
    EXPECT_FALSE(optional.has_value());
    std::optional<TransformOverrides> absent;
    absent.reset();  // resetting an absent one does nothing
    EXPECT_FALSE(absent.has_value());

    MasterState master{"M", "e", "", "p", "", "m"};
    // The reference makes this a self-assignment, which must not release the texts before copying
    // them.
    MasterState& same = master;
    master = same;
    EXPECT_EQ(master, (MasterState{"M", "e", "", "p", "", "m"}));
}

TEST(ValueSemantics, MovesEmptyTheSourceTextsAndLists) {
    SceneState s;
    s.name = "Evening";
    s.hiddenObjects = {"a"};
    // The 1 is passed to the list's constructor, so the optional holds a list with one default
    // element.
    s.objectTransforms.emplace(1);
    SceneState moved = std::move(s);
    EXPECT_EQ(moved.name, "Evening");
    // The standard library leaves a moved-from string valid but unspecified, so an empty name is a
    // stricter demand than the one on the list.
    EXPECT_TRUE(s.name.empty());
    EXPECT_TRUE(s.hiddenObjects.empty());
    // A present optional list stays present in the source, emptied.
    ASSERT_TRUE(s.objectTransforms.has_value());
    EXPECT_TRUE(s.objectTransforms->empty());

    CameraGroup g;
    g.name = "Exterior";
    CameraGroup movedGroup = std::move(g);
    EXPECT_TRUE(g.name.empty());
    EXPECT_EQ(movedGroup.name, "Exterior");
}

}  // namespace
