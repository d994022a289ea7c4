// Framing: the camera fit to a box, the trimmed and robust scene boxes, and the framing
// commands against a fake renderer and a fake studio.

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "app/records/camera_basis.h"
#include "objects_fixture.h"
#include "ui/navigation/navigation_host.h"
#include "ui/objects/camera_fit.h"
#include "ui/objects/objects_framing.h"

namespace {

using frame_bounds::Box;
using objects_fixture::Studio;

// The three minima come first, then the three maxima, so axis k is v[k] to v[k + 3]. Nothing is
// reordered, which lets tests build inverted boxes.
Box box(float x0, float y0, float z0, float x1, float y1, float z1) {
    Box b;
    b.v = {x0, y0, z0, x1, y1, z1};
    return b;
}

// The box's corners projected with the camera: the extent of |sx| and |sy| in view units.
std::pair<float, float> projectedHalfSpan(const CameraState& c, const Box& b, float fov, float aspect) {
    const CameraBasis basis = cameraBasisFromAngles(c.azimuth, c.elevation, c.roll);
    // The field of view is the horizontal one; the vertical extent follows from dividing by the
    // aspect, so a portrait view with aspect 0.5 sees twice as far up as sideways.
    const float tanH = std::tan(fov * 0.5f * 3.1415927f / 180.0f), tanV = tanH / aspect;
    const Vec3f eye = c.focus - basis.forward * c.distance;
    float minX = 1e30f, maxX = -1e30f, minY = 1e30f, maxY = -1e30f;
    for (int i = 0; i < 8; ++i) {
        // Each of the three low bits of i picks the minimum or maximum on one axis. For example, i
        // = 5 takes the largest x, the smallest y and the largest z.
        const Vec3f p{b.v[(i & 1) ? 3 : 0], b.v[(i & 2) ? 4 : 1], b.v[(i & 4) ? 5 : 2]};
        const Vec3f rel = p - eye;
        const float z = vec3::dot(basis.forward, rel);
        // Dividing by depth times the tangent puts the view's edges at -1 and 1. This holds only
        // for corners in front of the eye, where z is positive.
        minX = std::min(minX, vec3::dot(basis.right, rel) / (z * tanH));
        maxX = std::max(maxX, vec3::dot(basis.right, rel) / (z * tanH));
        minY = std::min(minY, vec3::dot(basis.up, rel) / (z * tanV));
        maxY = std::max(maxY, vec3::dot(basis.up, rel) / (z * tanV));
    }
    // Half the full span is returned, so the result measures size and says nothing about whether
    // the box is centred.
    return {(maxX - minX) / 2, (maxY - minY) / 2};
}

TEST(CameraFit, TheBoxFillsTheViewWithTheMarginAlongItsTighterAxis) {
    struct Case {
        Box b;
        float azimuth, elevation, fov, aspect;
    };
    // The cases cover a wide, a square and a portrait view, so that both the horizontal and the
    // vertical axis get to be the tighter one.
    const Case cases[] = {
        {box(-1, -1, 0, 1, 1, 2), 0.3f, 0.4f, 45, 16.0f / 9},
        {box(0, 0, 0, 10, 1, 1), -0.8f, 0.1f, 60, 1.0f},
        {box(-5, -5, -1, 5, 5, 1), 1.2f, 1.0f, 30, 0.5f},
    };
    for (const Case& k : cases) {
        CameraState c;
        c.azimuth = k.azimuth;
        c.elevation = k.elevation;
        // Set beforehand so that the check below can see the fit clear it.
        c.explicitView = true;
        fitCameraToBox(c, k.b, k.fov, k.aspect, 1.06f);
        EXPECT_FALSE(c.explicitView);
        const auto [hx, hy] = projectedHalfSpan(c, k.b, k.fov, k.aspect);
        // A margin of 1.06 means the longer projected side fills 1 / 1.06, about 0.943, of the
        // view. Taking the larger of the two spans also proves that the other axis fits.
        EXPECT_NEAR(std::max(hx, hy), 1.0f / 1.06f, 2e-3f) << k.fov;
        EXPECT_EQ(c.azimuth, k.azimuth);
    }
}

TEST(CameraFit, EdgeCases) {
    CameraState c;
    const CameraState before = c;
    // The minimum z of 1 lies above the maximum of 0, which makes the box invalid. Fitting must
    // then leave the camera exactly as it was, and asking for a distance gives the fixed answer
    // 10.
    const Box inverted = box(0, 0, 1, 1, 1, 0);
    fitCameraToBox(c, inverted, 45, 1.5f, 1.06f);
    EXPECT_EQ(c, before);
    EXPECT_EQ(cameraFitDistance(c, inverted, 45, 1.5f, 1.06f), 10.0f);
    EXPECT_EQ(cameraFitDistance(c, box(0, 0, NAN, 1, 1, 1), 45, 1.5f, 1.06f), 10.0f);

    // A single point is a valid box of no size. The camera centres on it, and the distance is kept
    // from shrinking to zero.
    fitCameraToBox(c, box(3, 4, 5, 3, 4, 5), 45, 1.5f, 1.06f);
    EXPECT_NEAR(c.focus.x, 3, 1e-4);
    EXPECT_NEAR(c.focus.y, 4, 1e-4);
    EXPECT_NEAR(c.focus.z, 5, 1e-4);
    EXPECT_GE(c.distance, 0.05f);

    // Out-of-range lenses behave as their limits.
    const Box b = box(-1, -2, 0, 1, 2, 1);
    const struct {
        float fov, aspect, sameFov, sameAspect;
    } limits[] = {{0, 1.5f, 1, 1.5f}, {200, 1.5f, 170, 1.5f}, {45, 0, 45, 0.001f}};
    // Both cameras start equal and get the same box, so the results must match to the bit if the
    // lens is clamped before it is used: a field of view of 200 becomes 170, and an aspect of 0
    // becomes 0.001.
    for (const auto& l : limits) {
        CameraState a, e;
        fitCameraToBox(a, b, l.fov, l.aspect, 1.06f);
        fitCameraToBox(e, b, l.sameFov, l.sameAspect, 1.06f);
        EXPECT_EQ(a.distance, e.distance) << l.fov << " " << l.aspect;
        EXPECT_EQ(a.focus, e.focus);
    }
}

TEST(TrimmedBounds, UnionBelowTwentyAndRanksFromTwenty) {
    std::vector<Box> boxes;
    // Eighteen unit boxes in a row along x, from 0 to 18. The outlier added next makes nineteen,
    // still one short of trimming, so its -100 remains in the result.
    for (int i = 0; i < 18; ++i) boxes.push_back(box(float(i), 0, 0, float(i) + 1, 1, 1));
    boxes.push_back(box(-100, 0, 0, -99, 1, 1));
    const Box nineteen = trimmedBoundsOfBoxes(boxes);
    EXPECT_EQ(nineteen.v[0], -100);
    EXPECT_EQ(nineteen.v[3], 18);

    boxes.push_back(box(0, 0, 0, 500, 1, 1));  // 20 boxes: rank 1 from either end
    const Box twenty = trimmedBoundsOfBoxes(boxes);
    EXPECT_EQ(twenty.v[0], 0);   // minima sorted: -100, 0, 0, 1, ...
    EXPECT_EQ(twenty.v[3], 18);  // maxima sorted: ..., 18, 500
    // y and z: every box spans 0..1, so the trimmed range equals the union.
    EXPECT_EQ(twenty.v[1], 0);
    EXPECT_EQ(twenty.v[4], 1);

    // An axis whose trimmed range is empty keeps the union's.
    std::vector<Box> flat(20, box(0, 0, 2, 1, 1, 2));
    // On z, nineteen boxes sit at 2 and one at 0. One rank in from either end gives 2 and 2, an
    // empty range, so the union 0 to 2 is used for that axis.
    flat[0] = box(0, 0, 0, 1, 1, 0);
    const Box kept = trimmedBoundsOfBoxes(flat);
    EXPECT_EQ(kept.v[2], 0);
    EXPECT_EQ(kept.v[5], 2);
    // Invalid boxes count towards the twenty but not towards the ranks.
    std::vector<Box> withInvalid(19, box(0, 0, 0, 1, 1, 1));
    // A default box is invalid. It brings the count to twenty, yet must not push its own limits
    // into the sorted minima and maxima.
    withInvalid.push_back(Box{});
    EXPECT_TRUE(trimmedBoundsOfBoxes(withInvalid).valid());
}

// A scene of items, item i owning instance i, with a box per instance.
class Framing : public ::testing::Test {
protected:
    Studio studio;
    // Entry i is the box of instance i, and of item i as well, since install gives each item
    // exactly one instance.
    std::vector<Box> instanceBoxes;
    std::vector<std::uint8_t> kinds;
    // Counts calls to the per-item provider. Tests compare it before and after a query to tell a
    // cached or one-pass answer from one that asked again.
    int boundsCalls = 0;
    std::vector<bool> visibleOnlyFlags;
    CameraState camera;
    LightingSettings lighting;
    bool busy = false;

    void SetUp() override {
        // The host is global, so it is reset first to drop whatever an earlier test installed. The
        // functions then set refer to this fixture's members, so a test can change the camera, the
        // lens or busy directly.
        NavigationHost& h = navigationHost();
        h = NavigationHost{};
        h.camera = [this] { return &camera; };
        h.lighting = [this] { return &lighting; };
        h.highQualityRendering = [this] { return busy; };
        // This function captures nothing, so it may outlive the fixture. Its 1600 by 900 is the
        // aspect the later tests calculate with.
        objectsTabHost().outputSize = [] { return std::pair<unsigned, unsigned>{1600, 900}; };
    }
    // The installed functions hold a pointer to this fixture, which is destroyed after each test,
    // so they must not stay behind in the global host.
    void TearDown() override { navigationHost() = NavigationHost{}; }

    // Replaces the whole scene with one item per box. Kinds may be given for fewer items than
    // there are boxes; the rest get 0.
    void install(const std::vector<Box>& boxes, std::vector<std::uint8_t> itemKinds = {}) {
        instanceBoxes = boxes;
        SceneObjects m;
        for (std::uint32_t i = 0; i < boxes.size(); ++i) {
            ObjectItem item;
            item.name = item.key = "Item" + std::to_string(i);
            item.kind = i < itemKinds.size() ? itemKinds[i] : 0;
            item.ranges = {{i, 1}};
            item.instanceCount = 1;
            m.items.push_back(item);
        }
        std::vector<std::string> keys;
        for (const ObjectItem& item : m.items) keys.push_back(item.name);
        // Groups are built while the model can still be changed. The select helper later reads
        // each item's group from the installed model.
        buildObjectGroups(m, keys);
        m.instanceCount = static_cast<std::uint32_t>(boxes.size());
        m.rebuildInstanceIndex();
        ObjectModelCallbacks c = studio.callbacks();
        c.boundsProvider = [this](const std::vector<InstanceRange>& runs, bool visibleOnly, Box& out) {
            ++boundsCalls;
            visibleOnlyFlags.push_back(visibleOnly);
            // Starts from the default box, whose limits are inverted, so the first instance's box
            // replaces them through min and max.
            Box b;
            bool any = false;
            for (const InstanceRange& r : runs)
                for (std::uint32_t i = r.first; i < r.first + r.count && i < instanceBoxes.size(); ++i) {
                    // The flag list may be shorter than the instance list; an instance without a
                    // flag counts as visible.
                    if (visibleOnly && i < objectsTab().hiddenFlags.size() && objectsTab().hiddenFlags[i]) continue;
                    for (int k = 0; k < 3; ++k) {
                        b.v[k] = std::min(b.v[k], instanceBoxes[i].v[k]);
                        b.v[3 + k] = std::max(b.v[3 + k], instanceBoxes[i].v[3 + k]);
                    }
                    any = true;
                }
            // If no instance contributed, the caller's box is left alone and the result is false.
            if (any) out = b;
            return any;
        };
        c.instanceCountProvider = [this] { return static_cast<std::uint32_t>(instanceBoxes.size()); };
        installSceneObjects(std::make_shared<const SceneObjects>(std::move(m)), std::move(c));
    }

    // Sets the item together with its group so the two selections agree. Call it after install,
    // with an index the model has.
    void select(int item) {
        objectsTab().selectedItem = item;
        objectsTab().selectedGroup = static_cast<int>(objectsTab().model->items[item].group);
    }
};

// Thirty buildings stand in six columns and five rows, 20 apart and 12 wide, covering x from 0 to
// 112 and y from 0 to 92 with heights of 10 to 25. The hill comes last, so it is instance 30.
std::vector<Box> buildingsAndHill() {
    std::vector<Box> boxes;
    for (int i = 0; i < 30; ++i) {
        const float x = float(i % 6) * 20, y = float(i / 6) * 20;
        boxes.push_back(box(x, y, 0, x + 12, y + 12, 10 + float(i % 4) * 5));
    }
    boxes.push_back(box(4900, -100, 0, 5100, 100, 80));  // the hill 5 km away
    return boxes;
}

TEST_F(Framing, TheSceneBoxLeavesFarContextOutAndIsCachedUntilItsKeyChanges) {
    install(buildingsAndHill());
    Box b;
    bool far = false;
    ASSERT_TRUE(robustSceneBox(b, far));
    EXPECT_TRUE(far);
    // The buildings end at x = 112, whereas a box that included the hill would reach 5100.
    EXPECT_LT(b.v[3], 200);
    EXPECT_TRUE(studio.logged("NAV SCENE BOX robust=1 "));
    const int calls = boundsCalls;
    ASSERT_TRUE(robustSceneBox(b, far));
    EXPECT_EQ(boundsCalls, calls) << "a second call uses the cached box";
    objectsTab().hiddenFlags[30] = 1;  // hiding the hill changes the key
    ASSERT_TRUE(robustSceneBox(b, far));
    EXPECT_GT(boundsCalls, calls);
    // With the hill hidden, no visible object is far away, so nothing had to be left out.
    EXPECT_FALSE(far);

    install({box(0, 0, 0, 1, 1, 1), box(2, 0, 0, 3, 1, 1), box(5000, 0, 0, 5001, 1, 1)});
    ASSERT_TRUE(robustSceneBox(b, far));
    EXPECT_FALSE(far) << "three objects use the plain box";
    EXPECT_EQ(b.v[3], 5001);
}

// The renderer's one pass over the instances gives the box the per-item calls give; items that
// share an instance fall back to those calls.
TEST_F(Framing, TheSceneBoxFromOnePassEqualsTheOneFromAskingItemByItem) {
    // Stands in for a renderer that computes all boxes in one pass. It returns one entry per slot
    // plus a last one for all instances together, and an entry stays empty if no instance fell
    // into it.
    auto onePass = [this](const std::vector<std::uint32_t>& slotOf, std::uint32_t slots, bool visibleOnly) {
        std::vector<std::optional<Box>> out(std::size_t(slots) + 1);
        for (std::uint32_t i = 0; i < slotOf.size() && i < instanceBoxes.size(); ++i) {
            if (visibleOnly && i < objectsTab().hiddenFlags.size() && objectsTab().hiddenFlags[i]) continue;
            // Each visible instance goes into the overall box and into its slot's box. A slot
            // number outside the range means the instance belongs to no slot and counts only
            // towards the overall box.
            for (std::optional<Box>* into : {&out.back(), slotOf[i] < slots ? &out[slotOf[i]] : nullptr}) {
                if (!into) continue;
                // The old value, or an empty box, is copied out before emplace destroys it, so
                // growing the box in place is sound.
                Box& b = into->emplace(into->value_or(Box{}));
                for (int k = 0; k < 3; ++k) {
                    b.v[k] = std::min(b.v[k], instanceBoxes[i].v[k]);
                    b.v[3 + k] = std::max(b.v[3 + k], instanceBoxes[i].v[3 + k]);
                }
            }
        }
        return out;
    };
    for (const bool hillHidden : {false, true}) {
        SCOPED_TRACE(hillHidden);
        install(buildingsAndHill());
        objectsTab().hiddenFlags[30] = hillHidden;
        Box itemByItem, fromOnePass;
        bool farItemByItem = false, farOnePass = false;
        // The first answer comes from the per-item calls and serves as the reference for both
        // settings of the hill.
        ASSERT_TRUE(robustSceneBox(itemByItem, farItemByItem));
        objectsTab().callbacks.slotBoundsProvider = onePass;
        // Changing the provider by hand does not mark the cached box as stale. Without this line
        // the second query could return the cached box, and the test would compare it with itself.
        objectsTab().sceneBox.valid = false;
        const int calls = boundsCalls;
        ASSERT_TRUE(robustSceneBox(fromOnePass, farOnePass));
        EXPECT_EQ(boundsCalls, calls) << "no call per item";
        EXPECT_EQ(fromOnePass.v, itemByItem.v);
        EXPECT_EQ(farOnePass, farItemByItem);
    }
    // Item 1 shares the instance of item 0: asked item by item again.
    install(buildingsAndHill());
    Box itemByItem;
    bool far = false;
    // The installed model is const, so the test edits a copy and swaps the pointer.
    SceneObjects shared = *objectsTab().model;
    // Instance 0 now belongs to two items, but the one-pass table holds a single slot per instance
    // and cannot express that.
    shared.items[1].ranges.push_back({0, 1});
    objectsTab().model = std::make_shared<const SceneObjects>(shared);
    ASSERT_TRUE(robustSceneBox(itemByItem, far));
    objectsTab().callbacks.slotBoundsProvider = onePass;
    objectsTab().sceneBox.valid = false;
    const int calls = boundsCalls;
    Box b;
    ASSERT_TRUE(robustSceneBox(b, far));
    // There are 31 items, so more than 30 new calls shows that each was asked again although the
    // one-pass provider is present.
    EXPECT_GT(boundsCalls, calls + 30);
    EXPECT_EQ(b.v, itemByItem.v);
}

TEST_F(Framing, WholeSceneFramingNamesTheMainBuildings) {
    install(buildingsAndHill());
    EXPECT_TRUE(frameWholeScene());
    ASSERT_FALSE(studio.statuses.empty());
    // Searching backwards from position 0 can match only at the very start, so this checks the
    // beginning of the text and leaves the size that follows open.
    EXPECT_EQ(studio.lastStatus().rfind("Framed the main buildings (far context left out) (", 0), 0u) << studio.lastStatus();
    EXPECT_TRUE(studio.logged("OBJECTS FRAME target=the main buildings (far context left out) radius="));
}

TEST_F(Framing, SelectionFramesHiddenObjectsAndThePickedInstanceOfAScatter) {
    install({box(0, 0, 0, 1, 1, 1), box(10, 0, 0, 12, 2, 2), box(20, 0, 0, 30, 10, 10), box(40, 0, 0, 41, 1, 1)},
            {0, 0, 1, 0});
    EXPECT_FALSE(frameSelection()) << "nothing selected";
    select(1);
    // The object is hidden after being selected. Framing it must therefore ask for bounds with
    // hidden instances included, which the recorded flag confirms.
    objectsTab().hiddenFlags[1] = 1;
    EXPECT_TRUE(frameSelection());
    EXPECT_FALSE(visibleOnlyFlags.back()) << "hidden objects frame";
    EXPECT_NEAR(camera.focus.x, 11, 0.5);
    // The box measures 2 on each side, so its diagonal is the square root of 12, about 3.46, shown
    // as 3.5.
    EXPECT_EQ(studio.lastStatus(), "Framed Item1 (3.5 m across).");

    // The scatter item owns instances 2 only here; the picked instance is framed alone.
    select(2);
    objectsTab().pickedInstance = 0;
    EXPECT_TRUE(frameSelection());
    // Instance 0 is centred at x = 0.5, while the item's own box would put the focus near 25. Its
    // radius is half the square root of 3, about 0.87, which is logged as 0.9.
    EXPECT_NEAR(camera.focus.x, 0.5, 0.25);
    EXPECT_TRUE(studio.logged("OBJECTS FRAME target=Item2 (picked instance) radius=0.9 "));
}

// Framing a wide piece against the far wall from inside a room keeps the eye in the room,
// looking the way it looked; from outside the room the plain fit stands.
TEST_F(Framing, FramingFromInsideTheRoomKeepsTheEyeInsideIt) {
    // The unit is 8 wide and stands near the wall at y = 10 of a room 10 deep, so showing its full
    // width needs more distance than the room offers.
    const Box room = box(0, 0, 0, 10, 10, 3), unit = box(1, 9, 0, 9, 9.6f, 2.5f);
    install({room, unit});
    struct Case {
        const char* name;
        Vec3f focus;
        float distance;
        bool inside;
    };
    // Looking along +Y from a focus at y = 5, a distance of 2 puts the eye at y = 3, inside the
    // room, and a distance of 30 puts it at y = -25, outside.
    const Case cases[] = {{"from inside", {5, 5, 1.5f}, 2, true}, {"from outside", {5, 5, 1.5f}, 30, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        camera = CameraState{};
        camera.azimuth = 0;  // looking along +Y, at the wall the unit stands against
        camera.elevation = 0;
        camera.focus = c.focus;
        camera.distance = c.distance;
        // The reference camera is copied before framing moves the real one, then fitted with the
        // same lens, aspect and margin.
        CameraState plain = camera;
        fitCameraToBox(plain, unit, lighting[lighting::word::fieldOfView], 1600.0f / 900.0f, 1.06f);
        select(1);
        ASSERT_TRUE(frameSelection());
        EXPECT_EQ(camera.azimuth, 0.0f);
        EXPECT_EQ(camera.elevation, 0.0f);
        const CameraBasis basis = cameraBasisFromAngles(camera.azimuth, camera.elevation, camera.roll);
        const Vec3f eye = camera.focus - basis.forward * camera.distance;
        if (c.inside) {
            // With the view along +Y, the eye's y is the focus minus the distance. Its being below
            // 0 shows that the room does force a different result here.
            EXPECT_LT(plain.focus.y - plain.distance, 0.0f) << "the plain fit would leave the room";
            // The eye stays half a unit clear of the wall at y = 0, less a little for rounding,
            // and the next check keeps it in front of the unit, whose face is at y = 9.
            EXPECT_GE(eye.y, 0.5f - 1e-3f);
            EXPECT_LE(eye.y, 9.0f);
        } else {
            EXPECT_NEAR(camera.distance, plain.distance, 1e-3f);
        }
    }
}

TEST_F(Framing, NothingMovesWhileARenderHoldsTheViewport) {
    install({box(0, 0, 0, 1, 1, 1), box(10, 0, 0, 12, 2, 2)});
    select(1);
    // Makes the host report a high-quality render in progress.
    busy = true;
    const CameraState before = camera;
    // The command still returns true, so the result alone does not tell whether the view moved;
    // the unchanged camera and the absent log entry do.
    EXPECT_TRUE(frameSelection());
    EXPECT_EQ(camera, before);
    EXPECT_FALSE(studio.logged("OBJECTS FRAME"));
}

TEST_F(Framing, OrthographicWidthIsTwiceTheEnlargedRadiusTimesTheWiderAspectWithinItsLimits) {
    lighting[lighting::word::cameraProjection] = 1;
    // The 3 by 4 box has a diagonal of 5 and a radius of 2.5, so its width is 2 * 2.5 * 1.1 * 16 /
    // 9, about 9.78. A point is treated as having radius 0.01. The box 20000 long would need about
    // 39111 and is cut to 10000.
    const struct {
        Box b;
        float width;
    } cases[] = {
        {box(0, 0, 0, 3, 4, 0), 2 * 2.5f * 1.1f * 1600.0f / 900.0f},
        {box(0, 0, 0, 0, 0, 0), 0.01f * 1.1f * 2 * 1600.0f / 900.0f},
        {box(0, 0, 0, 20000, 0, 0), 10000},
    };
    for (const auto& k : cases) {
        ASSERT_TRUE(frameCameraOnBox(k.b, "box"));
        // The widths range from about 0.04 to 10000, so the tolerance scales with the expected
        // value.
        EXPECT_NEAR(lighting[lighting::word::orthoWidth], k.width, k.width * 1e-5f);
        EXPECT_NEAR(camera.focus.x, (k.b.v[0] + k.b.v[3]) / 2, 1e-3);
    }
}

}  // namespace
