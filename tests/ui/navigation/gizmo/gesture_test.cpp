// Gizmo gestures against analytic transforms: a fake scene of unit boxes, a camera looking at
// the origin, and drags between the screen projections of known world points.

#include <gtest/gtest.h>

#include <cmath>

#include "fake_scene.h"
#include "support/log_capture.h"
#include "ui/navigation/gizmo/drag.h"
#include "ui/navigation/gizmo/gesture.h"
#include "ui/navigation/gizmo/script.h"
#include "ui/states/undo_brackets.h"

using namespace gizmo_fake;
using vec3::length;

namespace {


// A key without an override reads as identity, so callers can index the result directly. A found
// entry is a reference into the live store, to be read before the overrides change again.
const Transform3x4& overrideOf(const std::string& key) {
    static const Transform3x4 identity = kIdentityTransform;
    const Transform3x4* found = liveTransformOverrides().find(key);
    return found ? *found : identity;
}

// A drag of a handle from the screen point of `from` to that of `to`, in a few steps.
void drag(const FakeScene& scene, std::uint8_t tool, std::uint8_t handle, Vec3d from, Vec3d to, bool fine = false) {
    // Both points are projected before the drag starts. The steps are equal in pixels, not in
    // world units, and the fourth lands exactly on `to`, which is what the expected values rely
    // on.
    const ScreenPoint a = scene.screen(from), b = scene.screen(to);
    ASSERT_TRUE(beginGizmoDrag(tool, handle, a.x, a.y, false));
    for (int j = 1; j <= 4; ++j) dragGizmoTo(a.x + (b.x - a.x) * j / 4, a.y + (b.y - a.y) * j / 4, fine);
    endGizmoDrag(true);
}

struct GizmoGesture : ::testing::Test {
    FakeScene scene;
    void SetUp() override {
        scene.addObject("chair", 1, translated(0, 0, 0));
        bindFresh(scene);
        selectObjectItem(0);
    }
};

TEST_F(GizmoGesture, AxisMovesFollowTheCursorFinerWithCtrlAndSnapThePivotToTheGrid) {
    // The handle is grabbed at x = 0.3 and released at 1.5, so the object moves by the difference,
    // 1.2, and does not jump to the cursor.
    drag(scene, kToolMove, kHandleX, {0.3, 0, 0}, {1.5, 0, 0});
    EXPECT_NEAR(overrideOf("chair")[3], 1.2, 1e-5);
    EXPECT_NEAR(overrideOf("chair")[7], 0.0, 1e-5);
    EXPECT_NEAR(scene.world[0][3], 1.2, 1e-5);

    setTransformOverrides({}, "reset");
    drag(scene, kToolMove, kHandleX, {0.3, 0, 0}, {1.3, 0, 0}, true);
    // With the fine flag one unit of cursor travel moves the object by a tenth: 1.3 - 0.3 = 1.0
    // gives 0.1.
    EXPECT_NEAR(overrideOf("chair")[3], 0.1, 1e-5);

    // Pivot at x = 0.3 in world axes with a 0.5 grid: the pivot lands on 0.5, then 1.0.
    FakeScene offset;
    offset.addObject("lamp", 1, translated(0.3f, 0, 0));
    // Rebinding to the second scene also clears the selection and restores default settings, so
    // the lamp is selected and the grid switched on afterwards.
    bindFresh(offset);
    selectObjectItem(0);
    GizmoSettings settings;
    settings.snapGrid = true;
    settings.gridStep = 0.5;
    useGizmoSettings(settings);
    // The unsnapped pivot is 0.3 plus the cursor travel, and it is this position that is rounded
    // to the grid, not the travel: 0.6 goes to 0.5, 1.1 to 1.0 and 0.4 to 0.5.
    const struct { double cursor, pivot; } cases[] = {{0.3, 0.5}, {0.8, 1.0}, {0.1, 0.5}};
    for (const auto& c : cases) {
        setTransformOverrides({}, "reset");
        drag(offset, kToolMove, kHandleX, {0.5, 0, 0}, {0.5 + c.cursor, 0, 0});
        EXPECT_NEAR(0.3 + overrideOf("lamp")[3], c.pivot, 1e-5) << c.cursor;
    }
}

TEST_F(GizmoGesture, RingDragRotatesByTheAngleOnItsPlaneAndAxisScaleDoubles) {
    const double radius = 1.0, angle = 0.7;
    // The cursor follows the straight chord on the screen, not the ring. The angle comes from
    // where it ends on the plane z = 0, so the result is still 0.7 radians.
    drag(scene, kToolRotate, kHandleRotZ, {radius, 0, 0}, {radius * std::cos(angle), radius * std::sin(angle), 0});
    const Transform3x4& m = overrideOf("chair");
    EXPECT_NEAR(m[0], std::cos(angle), 1e-5);
    EXPECT_NEAR(m[1], -std::sin(angle), 1e-5);
    EXPECT_NEAR(m[4], std::sin(angle), 1e-5);
    EXPECT_NEAR(m[10], 1.0, 1e-6);

    setTransformOverrides({}, "reset");
    // The length of 90 pixels in world units at the pivot. Scaling follows the ratio of the
    // cursor's distances from the pivot, so going from half of it to all of it gives 1 / 0.5 = 2.
    const double arm = 90 * worldPerPixel(scene.view(), {0, 0, 0});
    drag(scene, kToolScale, kHandleX, {0.5 * arm, 0, 0}, {arm, 0, 0});
    EXPECT_NEAR(overrideOf("chair")[0], 2.0, 1e-5);
    EXPECT_NEAR(overrideOf("chair")[5], 1.0, 1e-7);
}

TEST_F(GizmoGesture, EscapeRestoresTheStartTransformsBitForBit) {
    // set changes the store alone; the apply call below sends the transform to the instances, so
    // both sides agree before the drag. The uneven fractions would expose a restore that
    // recomputes the matrix instead of putting the saved one back.
    liveTransformOverrides().set("chair", {1, 0, 0, 0.123456789f, 0, 1, 0, -2.5f, 0, 0, 1, 1e-3f});
    std::string reason;
    ASSERT_TRUE(applyObjectOverridesToInstances({"chair"}, reason));
    const TransformOverrides before = liveTransformOverrides();
    const M worldBefore = scene.world[0];
    test_support::LogCapture log;
    const int stepsBefore = undoBracketCounts().stepsEnded;
    const ScreenPoint a = scene.screen({0.123456789, -2.5, 0.001});
    ASSERT_TRUE(beginGizmoDrag(kToolRotate, kHandleFree, a.x, a.y, false));
    dragGizmoTo(a.x + 40, a.y + 13, false);
    // Shows that the drag did change the instance; without this the equality after the cancel
    // could hold for a gesture that did nothing.
    EXPECT_NE(scene.world[0], worldBefore);
    endGizmoDrag(false);
    EXPECT_EQ(liveTransformOverrides(), before);
    EXPECT_EQ(scene.world[0], worldBefore);
    EXPECT_NE(log.last("GIZMO GESTURE").find("tool=rotate target=chair name committed=0 steps=2"), std::string::npos)
        << log.last("GIZMO GESTURE");
    // A cancelled gesture still closes its undo bracket, exactly once, and leaves nothing queued
    // to be written back.
    EXPECT_EQ(undoBracketCounts().stepsEnded, stepsBefore + 1);
    EXPECT_TRUE(pendingObjectWritebacks().empty());
}

TEST_F(GizmoGesture, TypeInRotatesInPlaceAndMirroredOrScatteredTargetsAreRefused) {
    test_support::LogCapture log;
    ASSERT_TRUE(runGizmoScript(3042, "rotate 0 0 90"));
    EXPECT_NE(log.last("GIZMO NUMERIC").find("kind=rotate ok=1 apply_ms="), std::string::npos);
    const Transform3x4& m = overrideOf("chair");
    EXPECT_NEAR(m[0], 0, 1e-6);
    EXPECT_NEAR(m[1], -1, 1e-6);
    EXPECT_NEAR(m[3], 0, 1e-6);  // the pivot (the box centre, the origin) stays
    EXPECT_TRUE(pendingObjectWritebacks().at("chair").dirty);

    const TransformOverrides before = liveTransformOverrides();
    // A negative factor on one axis gives a negative determinant, a mirrored transform. It is
    // refused as a whole: the status says why and the earlier rotation stays.
    runGizmoScript(3042, "scale -1 1 1");
    EXPECT_EQ(scene.status, "Transform: the values give a singular or mirrored transform.");
    EXPECT_EQ(liveTransformOverrides(), before);

    // Scatter: 4096 instances move without a host, 4097 are refused.
    for (std::uint32_t count : {4096u, 4097u}) {
        FakeScene scatter;
        scatter.addObject("grass", count, translated(0, 0, 0));
        bindFresh(scatter);
        selectObjectItem(0);
        // The script call returns true for both counts, so a refusal shows in the status text and
        // the untouched instances, not in the return value.
        ASSERT_TRUE(runGizmoScript(3042, "move 0 0 1"));
        if (count == 4096) {
            // Checks the last instance, which an apply that stopped short of the full range would
            // miss.
            EXPECT_NEAR(scatter.world[4095][11], 1.0, 1e-6);
        } else {
            EXPECT_EQ(scatter.status, "This object has 4097 instances (scatter): move it in 3ds Max / Blender.");
            EXPECT_EQ(scatter.world[4096][11], 0.0f);
            EXPECT_TRUE(liveTransformOverrides().objects.empty());
        }
    }
}

TEST_F(GizmoGesture, LinkedScattersAreSentInChunksAndHeldSetsApplyOnceWhenTheSceneBinds) {
    FakeScene big;
    // With a linked host the limit of 4096 instances does not refuse the move; it becomes the
    // chunk size instead: 4096 + 4096 + 1808 = 10000.
    big.linked = true;
    big.addObject("forest", 10000, translated(1, 2, 3));
    bindFresh(big);
    selectObjectItem(0);
    ASSERT_TRUE(runGizmoScript(3042, "move 1 0 0"));
    EXPECT_EQ(big.batches, (std::vector<std::size_t>{4096, 4096, 1808}));
    EXPECT_EQ(big.world[9999][3], 2.0f);

    // A set installed before the scene is ready is held, then applied once at binding, unrecorded.
    FakeScene later;
    later.addObject("table", 2, translated(0, 0, 0));
    bindFresh(later);
    // Empty callbacks stand for a scene that is not ready. The set given below is then held, yet
    // currentTransformOverrides already reports it.
    bindGizmoSceneAccess({});
    TransformOverrides set;
    set.objects.push_back({"table", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0.75f}});
    setTransformOverrides(set, "project");
    EXPECT_EQ(currentTransformOverrides(), set);
    test_support::LogCapture log;
    const UndoBracketCounts before = undoBracketCounts();
    bindGizmoSceneAccess(later.callbacks());
    EXPECT_EQ(log.count("GIZMO PROJECT objects=1 lights=0"), 1u);
    EXPECT_EQ(later.world[1][11], 0.75f);
    // Applying the held set runs in an unrecorded bracket, so binding a scene adds no undo step.
    EXPECT_EQ(undoBracketCounts().unrecordedEnded, before.unrecordedEnded + 1);
    EXPECT_EQ(undoBracketCounts().stepsEnded, before.stepsEnded);
    later.batches.clear();
    // The same set under another label sends no batch, because nothing differs from what is
    // applied.
    setTransformOverrides(set, "again");
    EXPECT_TRUE(later.batches.empty());
}

TEST_F(GizmoGesture, PlaceLandsTheBaseOnTheSurfaceWithAndWithoutAlignment) {
    scene.floorZ = -2;
    test_support::LogCapture log;
    // The script takes viewport pixels, so the floor point (1, 1, -2) is projected first. The
    // probe ray through that pixel meets the plane z = -2 there again.
    const ScreenPoint target = scene.screen({1, 1, -2});
    for (bool align : {true, false}) {
        GizmoSettings settings;
        settings.placeAlign = align;
        useGizmoSettings(settings);
        setTransformOverrides({}, "reset");
        ASSERT_TRUE(runGizmoScript(3043, formatFixed(target.x, 3) + " " + formatFixed(target.y, 3)));
        EXPECT_NE(log.last("GIZMO PLACE").find("begun=1 hit=1"), std::string::npos);
        // The box's base point (0, 0, -0.5) lands on the hit point; the floor's normal is up.
        const Transform3x4& m = overrideOf("chair");
        EXPECT_NEAR(m[3], 1, 1e-4);
        EXPECT_NEAR(m[7], 1, 1e-4);
        // The base lies at z = -0.5 and has to reach -2, so the override moves the box by -2 -
        // (-0.5) = -1.5.
        EXPECT_NEAR(m[11], -1.5, 1e-4);
        EXPECT_NEAR(m[0], 1, 1e-6);
    }
    // Tilted surfaces: alignment turns the up axis onto the normal.
    const Transform3x4d aligned = placeObjectsTransform({0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {5, 0, 0}, true);
    const Vec3d up = applyVector(aligned, {0, 0, 1});
    EXPECT_NEAR(up.x, 1, 1e-12);
    EXPECT_NEAR(applyPoint(aligned, {0, 0, 0}).x, 5, 1e-12);
    // Without alignment the surface normal has no influence: the result is the plain translation
    // from the base point to the hit.
    EXPECT_EQ(placeObjectsTransform({0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {5, 0, 0}, false), translation3x4({5, 0, 0}));
}

TEST(GizmoLightPlacement, EachAimModeTurnsTheLightAsNamed) {
    // The normal has length 2 on purpose: the distance 0.25 is measured along its unit vector, so
    // the light lands at z = 0.25 and not 0.5.
    const Vec3d position{0, 0, 3}, aim{0, 0, -1}, hit{1, 2, 0}, normal{0, 0, 2};
    const Vec3d view{0, 0.6, -0.8}, toCamera{0, -1, 0};
    // Expected aim for each mode. Mode 4 takes the direction to the camera. Mode 5 mirrors the
    // view direction at the surface: (0, 0.6, -0.8) about the unit normal +Z becomes (0, 0.6,
    // 0.8).
    const struct { int mode; Vec3d aim; } cases[] = {
        {0, {0, 0, 1}}, {1, {0, 0, -1}}, {2, {0, 0, -1}}, {3, {0, 0, 1}}, {4, {0, -1, 0}}, {5, {0, 0.6, 0.8}}};
    for (const auto& c : cases) {
        const Transform3x4d m = lightPlacementTransform(position, aim, hit, normal, 0.25, c.mode, view, toCamera);
        const Vec3d p = applyPoint(m, position), a = applyVector(m, aim);
        EXPECT_NEAR(length(p - Vec3d{1, 2, 0.25}), 0, 1e-12) << c.mode;
        EXPECT_NEAR(length(a - c.aim), 0, 1e-9) << c.mode;
    }
}

}  // namespace
