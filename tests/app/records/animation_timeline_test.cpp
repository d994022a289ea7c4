/*
 * Pins down the animation timeline record and the conversion of its camera views. The first group
 * checks the defaults, deep copies, what counts as empty, and the sorted insertion of camera keys
 * and light tracks. The second group turns a CameraView into a camera frame, from orbit values or
 * from an explicit eye, forward and up, and checks that both forms agree. The last test blends the
 * recorded samples of a shot into such a view.
 */
#include "app/records/animation_camera_view.h"
#include "app/records/animation_timeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>

namespace {

TEST(AnimationTimelineRecord, DefaultsAreTheNewProjectTimeline) {
    const AnimationTimeline t;
    EXPECT_EQ(t.fps, 30.0);
    EXPECT_EQ(t.startFrame, 0);
    EXPECT_EQ(t.endFrame, 150);
    EXPECT_TRUE(t.loop);
    EXPECT_EQ(t.cameraMode, 0);
    // The channel list has a fixed length from the start, so index 69, used in the next test, is
    // the last valid one.
    EXPECT_EQ(t.channels.size(), 70u);
    for (const auto& keys : t.channels) EXPECT_TRUE(keys.empty());
    EXPECT_TRUE(t.cameraKeys.empty() && t.lights.empty() && t.shots.empty() && t.shutter.empty());
    EXPECT_FALSE(t.sun.enabled);
    EXPECT_EQ(t.sun.latitude, 10.7769);
    EXPECT_EQ(t.sun.longitude, 106.7009);
    EXPECT_EQ(t.sun.timeZone, 7.0);
    EXPECT_EQ(t.sun.year, 2026);
    EXPECT_TRUE(t.shotSettings.autoTransition && t.shotSettings.evenSpeed);
    EXPECT_EQ(t.editor.timeDisplay, 1);
    EXPECT_EQ(t.editor.snap, 1);
    EXPECT_EQ(t.playback.width, 1920);
    EXPECT_EQ(t.playback.height, 1080);
    EXPECT_TRUE(t.host.isEmpty());
    EXPECT_EQ(t.host.outOfRange, (OutOfRange{OutOfRangeMode::hold, OutOfRangeMode::hold}));

    const CameraShot shot;
    EXPECT_EQ(shot.duration, 3.0);
    EXPECT_EQ(shot.fps, 30.0);
    EXPECT_FALSE(shot.lens.present);
    EXPECT_EQ(shot.lens.dofFocusDistance, 10.0f);
    EXPECT_EQ(shot.lens.dofFStop, 8.0f);
}

TEST(AnimationTimelineRecord, CopiesAreDeep) {
    AnimationTimeline original;
    original.channels[69].push_back({1.0, 12.0f});
    original.findOrAddLightTrack(7, "lamp").multiplier.push_back({0.0, 2.0f});
    AnimationTimeline copy = original;
    // One change overwrites a key and the other clears a whole list, so sharing at either level
    // would show in the original.
    copy.channels[69][0].value = 3.0f;
    copy.lights[0].multiplier.clear();
    EXPECT_EQ(original.channels[69][0].value, 12.0f);
    EXPECT_EQ(original.lights[0].multiplier.size(), 1u);
}

TEST(AnimationTimelineRecord, IsEmptyCountsOnlyWhatPlays) {
    struct Case {
        const char* name;
        std::function<void(AnimationTimeline&)> change;
        bool empty;
    };
    // Settings, even an enabled sun, and a light track without keys leave the timeline empty. A
    // single key, shot or host camera track does not, and host.onDemand counts even with no track
    // at all.
    const Case cases[] = {
        {"default", [](AnimationTimeline&) {}, true},
        {"settings only",
         [](AnimationTimeline& t) {
             t.sun.enabled = true;
             t.startFrame = 5;
             t.endFrame = 9;
             t.fps = 24;
             t.editor.shotView = true;
             t.playback.speed = 2;
             t.shotSettings.evenSpeed = false;
         },
         true},
        {"light track without keys", [](AnimationTimeline& t) { t.findOrAddLightTrack(3, "x"); }, true},
        {"channel key", [](AnimationTimeline& t) { t.channels[20].push_back({}); }, false},
        {"camera key", [](AnimationTimeline& t) { t.cameraKeys.push_back({}); }, false},
        {"shot", [](AnimationTimeline& t) { t.shots.push_back({}); }, false},
        {"shutter key", [](AnimationTimeline& t) { t.shutter.push_back({}); }, false},
        {"keyed light", [](AnimationTimeline& t) { t.findOrAddLightTrack(3, "x").enabled.push_back({}); }, false},
        {"host camera track", [](AnimationTimeline& t) { t.host.cameras.push_back({}); }, false},
        {"host on demand only", [](AnimationTimeline& t) { t.host.onDemand = true; }, false},
    };
    for (const Case& c : cases) {
        AnimationTimeline t;
        c.change(t);
        EXPECT_EQ(t.isEmpty(), c.empty) << c.name;
    }
}

TEST(AnimationTimelineRecord, SetCameraKeyReplacesWithinAMicrosecondAndKeepsOrder) {
    AnimationTimeline t;
    CameraKey key;
    key.time = 2.0;
    // The result is the index of the key after insertion. The key at 1.0 sorts before the one at
    // 2.0, so the second call gives 0 as well.
    EXPECT_EQ(t.setCameraKey(key), 0u);
    key.time = 1.0;
    EXPECT_EQ(t.setCameraKey(key), 0u);
    // Half a microsecond from the key at 1.0, so that key is replaced, and its time changes along
    // with its name.
    key.time = 1.0000005;
    key.name = "replaced";
    EXPECT_EQ(t.setCameraKey(key), 0u);
    ASSERT_EQ(t.cameraKeys.size(), 2u);
    EXPECT_EQ(t.cameraKeys[0].name, "replaced");
    EXPECT_EQ(t.cameraKeys[0].time, 1.0000005);
    // Now 2.5 microseconds from the stored 1.0000005, which is too far to replace it. It is
    // inserted at index 1 and pushes the key at 2.0 to index 2.
    key.time = 1.000003;
    EXPECT_EQ(t.setCameraKey(key), 1u);
    EXPECT_EQ(t.cameraKeys.size(), 3u);

    // NaN has no place in a sorted list. The call must throw before it touches the keys, so the
    // count stays 3.
    key.time = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(t.setCameraKey(key), std::invalid_argument);
    EXPECT_EQ(t.cameraKeys.size(), 3u);
    // 2.00005 lies 0.00005 from the key at 2.0, inside the 0.0001 allowed. 1.5 is about half a
    // second from its nearest key and finds nothing.
    EXPECT_EQ(*t.findCameraKeyNear(2.00005, 0.0001), 2u);
    EXPECT_FALSE(t.findCameraKeyNear(1.5, 0.0001).has_value());
}

TEST(AnimationTimelineRecord, LightTracksStaySortedAndTakeAMissingSource) {
    AnimationTimeline t;
    t.findOrAddLightTrack(70000, "");
    t.findOrAddLightTrack(4, "b");
    t.findOrAddLightTrack(9, "c");
    // An empty source is filled in by a later call, but a source already set is kept: track 4
    // stays "b".
    EXPECT_EQ(t.findOrAddLightTrack(70000, "late").source, "late");
    EXPECT_EQ(t.findOrAddLightTrack(4, "other").source, "b");
    ASSERT_EQ(t.lights.size(), 3u);
    EXPECT_EQ(t.lights[0].id, 4u);
    EXPECT_EQ(t.lights[1].id, 9u);
    EXPECT_EQ(t.lights[2].id, 70000u);

    AnimationTimeline full;
    // Fills the list to its limit of 4096 with ascending ids, which keeps the sort order that
    // lookups need. A new id then throws, while id 12 already exists and needs no room.
    for (std::uint32_t id = 0; id < 4096; ++id) full.lights.push_back(LightTrack{id, "", {}, {}});
    EXPECT_THROW(full.findOrAddLightTrack(5000, ""), std::length_error);
    EXPECT_NO_THROW(full.findOrAddLightTrack(12, ""));
}

TEST(AnimationTimelineRecord, ShotEqualityIsExact) {
    CameraShot a;
    a.flight.resize(3);
    CameraShot b = a;
    EXPECT_EQ(a, b);
    // Changes one number deep in the last flight sample, so the comparison must go through the
    // samples and not just their count.
    b.flight[2].up[1] = 0.5f;
    EXPECT_NE(a, b);
    CameraShot nan;
    nan.view.roll = std::numeric_limits<float>::quiet_NaN();
    // NaN differs from itself, so a shot containing one is unequal even to itself. A comparison by
    // address or by raw bytes would fail here.
    EXPECT_FALSE(nan == nan);
}

TEST(AnimationCameraView, OrbitViewPlacesTheEyeAroundTheFocus) {
    CameraView view;
    view.azimuth = 0.0f;
    view.elevation = 0.0f;
    view.distance = 10.0f;
    view.focus = {1.0f, 2.0f, 3.0f};
    // At zero angles the camera looks along +Y, so the eye sits 10 units behind the focus: 2 - 10
    // = -8.
    const anim::CameraFrame frame = anim::cameraKeyToView(view);
    EXPECT_NEAR(frame.position[0], 1.0, 1e-9);
    EXPECT_NEAR(frame.position[1], -8.0, 1e-9);
    EXPECT_NEAR(frame.position[2], 3.0, 1e-9);
    EXPECT_NEAR(frame.up[2], 1.0, 1e-9);

    // A quarter roll turns the up vector towards −right.
    view.roll = static_cast<float>(M_PI / 2);
    const anim::CameraFrame rolled = anim::cameraKeyToView(view);
    EXPECT_NEAR(rolled.up[0], -1.0, 1e-6);
    EXPECT_NEAR(rolled.up[2], 0.0, 1e-6);
}

TEST(AnimationCameraView, ExplicitViewsRoundTripThroughTheOrbitForm) {
    const struct {
        std::array<float, 3> forward, up;
    } cases[] = {
        {{0, 1, 0}, {0, 0, 1}},
        {{1, 1, -0.5f}, {0, 0, 1}},
        {{-0.3f, 0.2f, 0.4f}, {0.2f, 0.1f, 1}},
    };
    // The vectors are not all of unit length, and some up vectors are not perpendicular to
    // forward, so the conversion has to normalize and straighten them.
    for (const auto& c : cases) {
        CameraView view;
        view.isExplicit = true;
        view.eye = {5, -2, 7};
        view.forward = c.forward;
        view.up = c.up;
        view.distance = 4;
        // Fills the orbit values from the explicit ones. The distance must be set before, because
        // the focus lies that far ahead of the eye.
        anim::orbitFromExplicit(view);
        CameraView orbit = view;
        // Clearing the flag makes cameraKeyToView use the derived orbit values, so the two frames
        // come from different inputs.
        orbit.isExplicit = false;
        const anim::CameraFrame a = anim::cameraKeyToView(view);
        const anim::CameraFrame b = anim::cameraKeyToView(orbit);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(a.position[i], b.position[i], 1e-4);
            EXPECT_NEAR(a.target[i], b.target[i], 1e-4);
            EXPECT_NEAR(a.up[i], b.up[i], 1e-4);
        }
    }
    // Looking straight down takes the azimuth from the right vector.
    CameraView down;
    down.isExplicit = true;
    down.forward = {0, 0, -1};
    down.up = {0, 1, 0};
    anim::orbitFromExplicit(down);
    // The elevation is held at 1.45, short of the true quarter turn of about 1.571. Forward cross
    // up gives the right vector (1, 0, 0), which is the one for azimuth 0.
    EXPECT_NEAR(down.elevation, 1.45f, 1e-6);
    EXPECT_NEAR(down.azimuth, 0.0f, 1e-6);
}

TEST(AnimationCameraView, FlightPosesBlendRecordedSamples) {
    CameraShot shot;
    shot.fps = 10;
    shot.view.distance = 500;  // held into 1 … 200
    ShotFlightSample a, b;
    a.position = {0, 0, 0};
    b.position = {10, 0, 0};
    a.fieldOfView = 40;
    b.fieldOfView = 60;
    shot.flight = {a, b};
    // At 10 samples per second the two samples are 0.1 s apart, so 0.05 is halfway: x is 5 and the
    // field of view 50.
    const CameraView mid = shot.flightPoseAt(0.05);
    EXPECT_TRUE(mid.isExplicit);
    EXPECT_FLOAT_EQ(mid.eye[0], 5.0f);
    EXPECT_FLOAT_EQ(mid.fieldOfView, 50.0f);
    EXPECT_FLOAT_EQ(mid.distance, 200.0f);
    // Times before the start hold the first sample, and the end of the shot gives the last one.
    EXPECT_FLOAT_EQ(shot.flightPoseAt(-3).eye[0], 0.0f);
    EXPECT_FLOAT_EQ(shot.poseAtHoldEnd().eye[0], 10.0f);
    // A single sample leaves nothing to blend, so the shot's own view comes back exactly, with its
    // distance still 500 rather than 200.
    shot.flight.resize(1);
    EXPECT_EQ(shot.poseAtHoldEnd(), shot.view);
}

}  // namespace
