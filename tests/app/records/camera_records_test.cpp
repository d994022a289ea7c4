/*
 * Checks how a camera state is validated and repaired, and how its two descriptions relate: an
 * orbit of angles, distance and focus, and an explicit eye, forward and up. sanitizeCameraState
 * returns a good camera unchanged, repairs an out-of-range orbit by way of an explicit view, and
 * gives nothing when no usable description is left. orbitFromView and cameraBasisFromAngles are
 * tested as inverses of each other. The remaining tests cover the lens words in the lighting
 * settings, bookmarks, the host sync switch and the state names.
 */
#include "app/records/camera_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/records/camera_basis.h"

namespace {

constexpr float kTolerance = 2e-4f;

void expectNear(Vec3f a, Vec3f b, float tolerance, const char* what) {
    EXPECT_NEAR(a.x, b.x, tolerance) << what;
    EXPECT_NEAR(a.y, b.y, tolerance) << what;
    EXPECT_NEAR(a.z, b.z, tolerance) << what;
}

// Leaves the angles, roll and focus at their defaults, so they mean nothing for this view until
// orbitFromView or sanitizeCameraState has derived them.
CameraState explicitCamera(Vec3f eye, Vec3f forward, Vec3f up, float distance) {
    CameraState c;
    c.explicitView = true;
    c.eye = eye;
    c.forward = forward;
    c.up = up;
    c.distance = distance;
    return c;
}

TEST(CameraRecords, DefaultCameraPassesUnchanged) {
    const CameraState c;
    EXPECT_EQ(c.azimuth, 0.2914568f);
    EXPECT_EQ(c.elevation, 0.4466363f);
    EXPECT_EQ(c.distance, 11.59f);
    EXPECT_EQ(c.focus, (Vec3f{-23.2073f, 7.60983f, 81.743f}));
    EXPECT_EQ(c.forward, (Vec3f{0, 1, 0}));
    EXPECT_EQ(c.up, (Vec3f{0, 0, 1}));
    const auto sane = sanitizeCameraState(c);
    ASSERT_TRUE(sane);
    // Exact equality: a camera within range must not take the detour through the view, whose
    // trigonometry would change the last digits.
    EXPECT_EQ(*sane, c);
}

TEST(CameraRecords, UnusableCamerasGiveNothing) {
    const float nan = std::nanf("");
    const float inf = std::numeric_limits<float>::infinity();
    struct Case { const char* what; CameraState camera; };
    // Starts from the valid default camera, so the change in each row is the sole reason for its
    // rejection.
    auto with = [](auto change) { CameraState c; change(c); return c; };
    // The last two rows set an explicit view whose forward and up are parallel: up (0, 2, 0)
    // against the default forward, and forward (0, 0, 1) against the default up. That view is
    // dropped, and the orbit values left to decide are bad too.
    const Case cases[] = {
        {"distance 0", with([](CameraState& c) { c.distance = 0; })},
        {"distance -1", with([](CameraState& c) { c.distance = -1; })},
        {"focus 1000001", with([](CameraState& c) { c.focus.y = 1000001.0f; })},
        {"azimuth NaN", with([&](CameraState& c) { c.azimuth = nan; })},
        {"roll inf", with([&](CameraState& c) { c.roll = inf; })},
        {"elevation NaN", with([&](CameraState& c) { c.elevation = nan; })},
        {"focus inf with a usable explicit view dropped",
         with([&](CameraState& c) { c.explicitView = true; c.up = {0, 2, 0}; c.focus.x = inf; })},
        {"unusable view, orbit distance 0",
         with([](CameraState& c) { c.explicitView = true; c.forward = {0, 0, 1}; c.distance = 0; })},
    };
    for (const Case& c : cases) EXPECT_FALSE(sanitizeCameraState(c.camera)) << c.what;
}

TEST(CameraRecords, OutOfRangeOrbitsAreRepairedThroughTheView) {
    // Azimuth beyond 100,000 is reduced modulo 2π and the result keeps an explicit view.
    {
        CameraState c;
        c.azimuth = 123456.0f;
        const auto sane = sanitizeCameraState(c);
        ASSERT_TRUE(sane);
        EXPECT_TRUE(sane->explicitView);
        // fmod gives about 3.97 here, while the repaired azimuth lies within π of zero, at about
        // -2.31. The two differ by a full turn, so their cosines and sines are compared. The
        // period must be the float 2π: over 19648 turns the double value would shift the result by
        // about 0.003, far beyond the tolerance.
        const float reduced = std::fmod(123456.0f, 2.0f * 3.14159265358979f);
        EXPECT_LE(std::fabs(sane->azimuth), kCameraPi);
        EXPECT_NEAR(std::cos(sane->azimuth), std::cos(reduced), 1e-4f);
        EXPECT_NEAR(std::sin(sane->azimuth), std::sin(reduced), 1e-4f);
        EXPECT_NEAR(sane->distance, c.distance, 1e-4f);
        expectNear(sane->focus, c.focus, 1e-3f, "focus stays");
    }
    // Distance 300 keeps the eye; the focus moves 100 units toward it.
    {
        CameraState c;
        c.distance = 300.0f;
        // Worked out before the repair as the reference point: the eye lies 300 units behind the
        // focus along the back vector. With the distance cut to 200 and the eye kept, the focus
        // has to move by 300 - 200 = 100.
        const Vec3f eye = c.focus + cameraBasisFromAngles(c.azimuth, c.elevation, 0).back * 300.0f;
        const auto sane = sanitizeCameraState(c);
        ASSERT_TRUE(sane);
        EXPECT_TRUE(sane->explicitView);
        EXPECT_EQ(sane->distance, 200.0f);
        expectNear(sane->eye, eye, 1e-3f, "eye");
        EXPECT_NEAR(vec3::length(sane->focus - c.focus), 100.0f, 1e-2f);
        EXPECT_NEAR(vec3::length(sane->eye - sane->focus), 200.0f, 1e-2f);
    }
    // Elevation 1.5: stored as 1.45 while forward keeps the steeper direction.
    {
        CameraState c;
        c.elevation = 1.5f;
        const auto sane = sanitizeCameraState(c);
        ASSERT_TRUE(sane);
        EXPECT_EQ(sane->elevation, 1.45f);
        // A positive elevation looks down. sin(1.5) is about 0.9975 and sin(1.45) about 0.9927, so
        // the tolerance tells the kept direction from the limited one.
        EXPECT_NEAR(sane->forward.z, -std::sin(1.5f), 1e-5f);
    }
    // A roll of 3.1416 lies beyond the camera's π and is repaired.
    {
        CameraState c;
        c.roll = 3.1416f;
        // Makes sure that the input really is out of range, since 3.1416 exceeds the constant by
        // only a few millionths.
        EXPECT_GT(c.roll, kCameraPi);
        const auto sane = sanitizeCameraState(c);
        ASSERT_TRUE(sane);
        EXPECT_TRUE(sane->explicitView);
        EXPECT_LE(std::fabs(sane->roll), kCameraPi);
        // Just past half a turn the same roll may come back with the opposite sign, so only its
        // size is compared.
        EXPECT_NEAR(std::fabs(sane->roll), 3.1416f, 1e-3f);
    }
    // Roll exactly at the camera's π is in range.
    {
        CameraState c;
        c.roll = kCameraPi;
        // The limit itself is allowed, so the camera comes back unchanged. An empty result would
        // also fail, because an empty optional never equals a value.
        EXPECT_EQ(sanitizeCameraState(c), c);
    }
}

TEST(CameraRecords, ExplicitViews) {
    // A usable view with distance 0: distance becomes 10 before the orbit is derived.
    {
        // Forward has length 2 and must be normalized first: the focus is then 2 + 10 = 12 along
        // Y, not 22.
        const CameraState c = explicitCamera({1, 2, 3}, {0, 2, 0}, {0, 0, 5}, 0.0f);
        const auto sane = sanitizeCameraState(c);
        ASSERT_TRUE(sane);
        EXPECT_EQ(sane->distance, 10.0f);
        expectNear(sane->focus, {1, 12, 3}, kTolerance, "focus");
        EXPECT_NEAR(sane->azimuth, 0.0f, kTolerance);
        EXPECT_NEAR(sane->elevation, 0.0f, kTolerance);
        EXPECT_NEAR(sane->roll, 0.0f, kTolerance);
        EXPECT_EQ(sane->eye, c.eye);
    }
    // Forward parallel to up: the explicit view is dropped and the orbit values decide.
    {
        CameraState c;
        c.explicitView = true;
        c.forward = {0, 0, 2};
        c.up = {0, 0, 1};
        const auto sane = sanitizeCameraState(c);
        // The orbit values are still the valid defaults, so the camera survives without its view
        // instead of being refused.
        ASSERT_TRUE(sane);
        EXPECT_FALSE(sane->explicitView);
        EXPECT_EQ(sane->azimuth, c.azimuth);
    }
    // Looking straight down: the azimuth comes from the right vector.
    {
        // Forward cross up gives the right vector (0, -1, 0), which belongs to an azimuth of minus
        // a quarter turn. The focus follows the true forward, 50 - 20 = 30 straight below,
        // although the stored elevation stops at 1.45.
        CameraState c = explicitCamera({0, 0, 50}, {0, 0, -1}, {1, 0, 0}, 20.0f);
        orbitFromView(c);
        EXPECT_NEAR(c.azimuth, -1.5707964f, kTolerance);
        EXPECT_EQ(c.elevation, 1.45f);
        expectNear(c.focus, {0, 0, 30}, kTolerance, "focus below the eye");
        EXPECT_TRUE(std::isfinite(c.roll));
    }
    // The orbit derived from a view rebuilds that view through the basis, roll included.
    {
        const float az = -2.0f, el = 0.7f, roll = 0.4f;
        const CameraBasis b = cameraBasisFromAngles(az, el, roll);
        // Forward and up are scaled on purpose: their lengths must not affect the angles or the
        // focus, which lies 50 unit steps ahead. The elevation of 0.7 stays below the limit, so it
        // can be recovered exactly.
        CameraState c = explicitCamera({5, 6, 7}, b.forward * 3.0f, b.up * 0.5f, 50.0f);
        orbitFromView(c);
        EXPECT_NEAR(c.azimuth, az, kTolerance);
        EXPECT_NEAR(c.elevation, el, kTolerance);
        EXPECT_NEAR(c.roll, roll, kTolerance);
        expectNear(c.focus, Vec3f{5, 6, 7} + b.forward * 50.0f, 1e-3f, "focus");
    }
}

TEST(CameraRecords, UsableViewRule) {
    struct Case { const char* what; Vec3f eye, forward, up; bool usable; };
    // Vectors of length 1e-7 are too short to give a direction. For nearly parallel vectors the
    // limit lies between an offset of 1e-5, refused, and 1e-3, accepted. Opposite directions count
    // as parallel too.
    const Case cases[] = {
        {"plain", {0, 0, 0}, {0, 1, 0}, {0, 0, 1}, true},
        {"short forward", {0, 0, 0}, {0, 1e-7f, 0}, {0, 0, 1}, false},
        {"short up", {0, 0, 0}, {0, 1, 0}, {0, 0, 1e-7f}, false},
        {"parallel", {0, 0, 0}, {0, 1, 0}, {0, -3, 0}, false},
        {"nearly parallel", {0, 0, 0}, {0, 1, 0}, {0, 1, 1e-5f}, false},
        {"slightly apart", {0, 0, 0}, {0, 1, 0}, {0, 1, 1e-3f}, true},
        {"eye far", {1000001, 0, 0}, {0, 1, 0}, {0, 0, 1}, false},
    };
    for (const Case& c : cases) {
        // Only eye, forward and up are set: the rule is asked directly, without the repair steps
        // of sanitizeCameraState.
        CameraState s;
        s.eye = c.eye;
        s.forward = c.forward;
        s.up = c.up;
        EXPECT_EQ(isUsableCameraView(s), c.usable) << c.what;
    }
}

TEST(CameraRecords, BasisFollowsTheConvention) {
    const CameraBasis b = cameraBasisFromAngles(0, 0, 0);
    expectNear(b.forward, {0, 1, 0}, 1e-6f, "looks along +Y");
    expectNear(b.right, {1, 0, 0}, 1e-6f, "right");
    expectNear(b.up, {0, 0, 1}, 1e-6f, "up");
    // A positive roll turns the right vector to where up was, and up to the negative of the old
    // right. The other tests that use roll depend on this sign.
    const CameraBasis rolled = cameraBasisFromAngles(0, 0, 1.5707964f);
    expectNear(rolled.right, {0, 0, 1}, 1e-6f, "rolled right");
    expectNear(rolled.up, {-1, 0, 0}, 1e-6f, "rolled up");
    const CameraBasis turned = cameraBasisFromAngles(1.5707964f, 0, 0);
    expectNear(turned.forward, {-1, 0, 0}, 1e-6f, "azimuth +90° looks along -X");
}

TEST(CameraRecords, LensAndDepthOfFieldWords) {
    LightingSettings s;
    // Each word holds its own index, so a field's value tells which word it was read from:
    // lensShiftX must come from word 52.
    for (int w = 0; w < lighting::kWordCount; ++w) s[w] = static_cast<float>(w);
    const CameraLens lens = cameraLensFromSettings(s);
    EXPECT_EQ(lens.lensShiftX, 52.0f);
    EXPECT_EQ(lens.physicalFNumber, 62.0f);
    EXPECT_EQ(lens.stereoBottomMerge, 107.0f);
    EXPECT_EQ(lens.stereoPoleMethod, 102.0f);
    EXPECT_EQ(lens.horizontalTilt, 259.0f);
    LightingSettings target;
    applyCameraLens(lens, target);
    // Reading and writing must use the same words: a swapped pair in either direction would leave
    // a wrong index here.
    for (int w : kCameraLensWords) EXPECT_EQ(target[w], static_cast<float>(w));
    // The exposure is not part of the lens, so applying one must leave the target's value alone.
    EXPECT_EQ(target[lighting::word::exposure], 0.0f);

    EXPECT_EQ(depthOfFieldWords(s), (CameraDepthOfField{47, 48, 49, 50, 51}));
    const CameraBookmark fresh;
    EXPECT_EQ(fresh.depthOfField, (CameraDepthOfField{0, 8, 10, 0, 0}));
    EXPECT_EQ(fresh.lens, CameraLens{});
    EXPECT_FALSE(fresh.viewOverrides.environment || fresh.viewOverrides.post);
}

TEST(CameraRecords, BookmarkCopiesAndMoves) {
    CameraBookmark a;
    a.name = "Lobby";
    a.thumbnailPng = {1, 2, 3};
    a.viewOverrides.post = LightingSettings();
    CameraBookmark copy = a;
    copy.thumbnailPng.push_back(4);
    (*copy.viewOverrides.post)[0] = 3.0f;
    EXPECT_EQ(a.thumbnailPng.size(), 3u);
    EXPECT_EQ((*a.viewOverrides.post)[0], 0.0f);
    CameraBookmark moved = std::move(a);
    EXPECT_EQ(moved.name, "Lobby");
    // The source is read after the move on purpose: its name and thumbnail must be empty, not
    // merely valid.
    EXPECT_TRUE(a.name.empty());
    EXPECT_TRUE(a.thumbnailPng.empty());
    EXPECT_EQ(moved.thumbnailPng.size(), 3u);
}

TEST(CameraRecords, HostCameraSyncSwitch) {
    struct Case { std::optional<std::string> value; bool on; };
    // The rows that switch it off start with 0 and have at most three characters. Characters
    // count, not bytes: the last value is five bytes long but three characters, while "0000" has
    // four and stays on. Unset and empty also mean on.
    const Case cases[] = {
        {std::nullopt, true}, {"", true}, {"0", false}, {"0ff", false}, {"00", false},
        {"0000", true}, {"1", true}, {"off", true}, {"0\xC3\xA9\xC3\xA9", false},
    };
    for (const Case& c : cases) EXPECT_EQ(hostCameraSyncFromValue(c.value), c.on) << c.value.value_or("(unset)");
}

}  // namespace

// A camera or group has no states of its own only when all four names are empty.
TEST(CameraRecords, CameraStatesAreEmptyOnlyWithAllFourNamesEmpty) {
    EXPECT_TRUE(areCameraStatesEmpty(CameraBookmark{}));
    EXPECT_TRUE(areCameraStatesEmpty(CameraGroup{}));
    // Both records are built anew in each round, so exactly one of the four names is set, and a
    // name left out of the check makes its round fail.
    for (int which = 0; which < 4; ++which) {
        CameraBookmark camera;
        CameraGroup group;
        // The pointers let the loop reach each name by index. Both lists keep the same order, so
        // the number printed on failure means the same name for camera and group.
        std::string* cameraNames[] = {&camera.sceneState, &camera.lightingState, &camera.layoutState, &camera.materialsState};
        std::string* groupNames[] = {&group.sceneState, &group.lightingState, &group.layoutState, &group.materialsState};
        *cameraNames[which] = "Evening";
        *groupNames[which] = "Evening";
        EXPECT_FALSE(areCameraStatesEmpty(camera)) << which;
        EXPECT_FALSE(areCameraStatesEmpty(group)) << which;
    }
}
