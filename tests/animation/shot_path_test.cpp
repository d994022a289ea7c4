// The shot path camera: rests, recorded flights, moves through the camera flow, cuts, lens
// values, the per-thread flow and its rebuilds.
#include "animation/shot_path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "animation/shot_layout.h"

namespace {

// An explicit view at height 1.5 that looks along +y, so distances between shots depend on x and y
// alone.
CameraShot shotAt(float x, float y, double duration, double hold = 0.0) {
    CameraShot s;
    s.view.isExplicit = true;
    s.view.eye = {x, y, 1.5f};
    s.view.forward = {0.0f, 1.0f, 0.0f};
    s.view.distance = 10.0f;
    s.duration = duration;
    s.hold = hold;
    return s;
}

// Appends samples whose x is their index, so a sampled eye tells which sample it came from. They
// look along +x and sit at another y and height than shotAt's views, which keeps a flight pose
// from passing for the shot's own view.
void addFlight(CameraShot& s, std::size_t samples, double fps) {
    s.fps = fps;
    for (std::size_t i = 0; i < samples; ++i) {
        ShotFlightSample f;
        f.position = {static_cast<float>(i), -3.0f, 2.0f};
        f.forward = {1.0f, 0.0f, 0.0f};
        s.flight.push_back(f);
    }
}

// Straight-line distance, for poses that come out of interpolation and cannot be compared exactly.
float eyeGap(const CameraView& a, const std::array<float, 3>& eye) {
    return std::hypot(a.eye[0] - eye[0], a.eye[1] - eye[1], a.eye[2] - eye[2]);
}

}  // namespace

TEST(ShotPath, MoveBetweenTwoShots) {
    AnimationTimeline t;
    t.shots = {shotAt(0, 0, 2.0), shotAt(4, 2, 2.0)};
    // At a shot's start the camera is the stored view itself, so exact equality is right here.
    EXPECT_EQ(anim::shotPathCamera(t, 0.0).view, t.shots[0].view);
    EXPECT_EQ(anim::shotPathCamera(t, 2.0).view, t.shots[1].view);
    // Half a nanosecond before the start already counts as the start; otherwise rounding in a
    // frame's time could yield an interpolated view almost equal to the shot's.
    EXPECT_EQ(anim::shotPathCamera(t, 2.0 - 5e-10).view, t.shots[1].view);
    // Both ends ease alike, so half the time is also half the way: (2, 1), at the unchanged height
    // of 1.5.
    const CameraView mid = anim::shotPathCamera(t, 1.0).view;
    EXPECT_TRUE(mid.isExplicit);
    EXPECT_LT(eyeGap(mid, {2.0f, 1.0f, 1.5f}), 1e-5f);
    // At a tenth of the move the eye must have left the first shot without reaching the middle.
    const CameraView early = anim::shotPathCamera(t, 0.2).view;
    EXPECT_GT(early.eye[0], 0.0f);
    EXPECT_LT(early.eye[0], 2.0f);
    EXPECT_FALSE(anim::shotPathCamera(t, 1.0).lens.present);
    // The camera link's view is the same camera without the lens.
    EXPECT_EQ(anim::cameraAt(t, 1.3), anim::shotPathCamera(t, 1.3).view);
}

TEST(ShotPath, FlightsCutsAndWithoutShots) {
    AnimationTimeline t;
    t.shots = {shotAt(0, 0, 1.0), shotAt(8, 8, 2.0)};
    addFlight(t.shots[0], 31, 30.0);
    // The flight takes 1 s; half way the pose of sample 15, at the hold's end the last pose.
    EXPECT_EQ(anim::shotPathCamera(t, 0.5).view, t.shots[0].flightPoseAt(0.5));
    EXPECT_LT(eyeGap(anim::shotPathCamera(t, 0.5).view, {15.0f, -3.0f, 2.0f}), 1e-5f);
    // Both at the end of the hold and just before it the camera is at the last sample, so the
    // flight ends without a jump.
    EXPECT_LT(eyeGap(anim::shotPathCamera(t, 1.0).view, {30.0f, -3.0f, 2.0f}), 1e-4f);
    EXPECT_LT(eyeGap(anim::shotPathCamera(t, 1.0 - 1e-7).view, {30.0f, -3.0f, 2.0f}), 1e-4f);

    // A cut: after the flight the camera keeps its last pose until the next shot starts.
    t.shots[0].cut = true;
    // The cut keeps its 1 s of duration, during which the camera waits instead of travelling.
    for (double x : {1.0, 1.5, 1.999}) EXPECT_EQ(anim::shotPathCamera(t, x).view, t.shots[0].poseAtHoldEnd()) << x;
    EXPECT_EQ(anim::shotPathCamera(t, 2.0).view, t.shots[1].view);
    EXPECT_EQ(anim::shotPathCamera(t, 50.0).view, t.shots[1].view);  // the last shot holds

    // The shot path ignores camera keys: a timeline that has keys but no shots gives the default
    // view and lens.
    AnimationTimeline keysOnly;
    CameraKey key;
    key.view = t.shots[1].view;
    keysOnly.cameraKeys.push_back(key);
    EXPECT_EQ(anim::cameraAt(keysOnly, 0.0), CameraView{});
    EXPECT_EQ(anim::shotPathCamera(keysOnly, 0.0).lens, ShotLens{});
}

TEST(ShotPath, LensComesFromTheNearestShotOrTheFlow) {
    AnimationTimeline t;
    t.shots = {shotAt(0, 0, 2.0, 1.0), shotAt(4, 0, 2.0, 1.0), shotAt(8, 0, 2.0)};
    t.shots[2].lens = {true, 3.5f, 2.8f, 0.25f, -0.5f};
    // Shot 0 has no lens of its own, so it borrows the one from shot 2, the only shot that has
    // any.
    EXPECT_EQ(anim::shotPathCamera(t, 0.0).lens, t.shots[2].lens);
    // With the holds, the move from shot 0 to shot 1 runs from 1 to 3 s, so this is its middle.
    // Both ends borrow the lens of shot 2, and blending equal values must give them back.
    const ShotLens moving = anim::shotPathCamera(t, 2.0).lens;
    EXPECT_TRUE(moving.present);
    EXPECT_NEAR(moving.dofFocusDistance, 3.5f, 1e-5f);
    EXPECT_NEAR(moving.dofFStop, 2.8f, 1e-5f);
    EXPECT_NEAR(moving.lensShiftY, -0.5f, 1e-6f);

    // Nearest first, the earlier neighbour before the later one.
    t.shots[0].lens = {true, 1.0f, 4.0f, 0.0f, 0.0f};
    // Shots 0 and 2 are equally near to shot 1, and the earlier one wins. A shot with its own lens
    // uses that before looking at its neighbours.
    EXPECT_EQ(anim::lensNearShot(t, 1), t.shots[0].lens);
    EXPECT_EQ(anim::lensNearShot(t, 2), t.shots[2].lens);
    t.shots[0].lens.present = t.shots[2].lens.present = false;
    EXPECT_EQ(anim::lensNearShot(t, 1), ShotLens{});
}

// Checks how the timeline's speed setting and the eases of a run's outer moves combine into the
// settings for the camera flow.
TEST(ShotPath, FlowInputFollowsEasesAndSpeed) {
    struct Case {
        std::uint8_t speed, firstEase, lastEase;
        anim::CameraFlowEasing easing;
        bool start, end;
    };
    using E = ShotEase;
    auto u = [](E e) { return static_cast<std::uint8_t>(e); };
    const Case cases[] = {
        {0, u(E::automatic), u(E::automatic), anim::CameraFlowEasing::ends, true, true},
        {1, u(E::automatic), u(E::automatic), anim::CameraFlowEasing::none, true, true},
        {2, u(E::automatic), u(E::automatic), anim::CameraFlowEasing::everyKey, true, true},
        {0, u(E::linear), u(E::automatic), anim::CameraFlowEasing::ends, false, true},
        {1, u(E::linear), u(E::automatic), anim::CameraFlowEasing::none, false, false},
        {1, u(E::slowBoth), u(E::linear), anim::CameraFlowEasing::ends, true, false},
        {2, u(E::slowStart), u(E::slowEnd), anim::CameraFlowEasing::ends, true, true},
    };
    // With both eases automatic the speed decides alone: 0 eases the ends, 1 nothing and 2 every
    // key. An ease other than automatic replaces that by easing at the ends, and by none if
    // neither end is left to ease, as with speed 1, linear and automatic.
    for (const Case& c : cases) {
        AnimationTimeline t;
        t.shotSettings.speed = c.speed;
        t.shotSettings.equalize = 0.5f;
        t.shots = {shotAt(0, 0, 1.0), shotAt(1, 0, 1.0), shotAt(2, 0, 1.0)};
        t.shots[0].ease = c.firstEase;
        // The run from shot 0 to shot 2 ends with the move that leaves shot 1, so the ease for its
        // end is stored on shot 1 and not on shot 2.
        t.shots[1].ease = c.lastEase;
        const anim::ShotFlowInput input = anim::buildShotFlowInput(t, 0, 2, false);
        SCOPED_TRACE(testing::Message() << int(c.speed) << " " << int(c.firstEase) << " " << int(c.lastEase));
        EXPECT_EQ(input.settings.easing, c.easing);
        EXPECT_EQ(input.settings.easeStart, c.start);
        EXPECT_EQ(input.settings.easeEnd, c.end);
        // 0.5 is exact in both float and double, so the widened setting can be compared without a
        // tolerance.
        EXPECT_EQ(input.settings.equalize, 0.5);
        EXPECT_EQ(input.times, (std::vector<double>{0.0, 1.0, 2.0}));
    }
}

TEST(ShotPath, AnyShotEditRebuildsTheFlowOnce) {
    AnimationTimeline t;
    t.shots = {shotAt(0, 0, 2.0), shotAt(4, 0, 2.0), shotAt(4, 6, 2.0, 1.0)};
    anim::shotPathCamera(t, 0.5);
    // The count may already include builds from earlier samples, so the checks compare with this
    // value and not with zero.
    const std::uint64_t built = anim::shotFlowBuildCount();
    anim::shotPathCamera(t, 1.0);
    // Shot 1 has no hold, so both moves form one run and share one flow, although 3.5 s lies in
    // the second move.
    anim::shotPathCamera(t, 3.5);  // the same run
    EXPECT_EQ(anim::shotFlowBuildCount(), built);
    anim::shotPathCamera(t, 0.0);  // resting at a shot builds nothing
    // The name has no effect on the path, but it still makes the flow stale. The rebuild waits
    // until a moving camera needs it, so the sample at rest leaves the count alone.
    t.shots[2].name = "Terrace";
    anim::shotPathCamera(t, 0.0);
    EXPECT_EQ(anim::shotFlowBuildCount(), built);
    anim::shotPathCamera(t, 1.0);
    EXPECT_EQ(anim::shotFlowBuildCount(), built + 1);
    t.shotSettings.equalize = 0.3f;
    anim::shotPathCamera(t, 1.0);
    // Moves the schedule by 0.1 s. The settings and the start frame each cost one rebuild, which
    // with the renamed shot makes three.
    t.startFrame = 3;
    anim::shotPathCamera(t, 1.0);
    EXPECT_EQ(anim::shotFlowBuildCount(), built + 3);
}

TEST(ShotPath, MoveLength) {
    AnimationTimeline t;
    t.shots = {shotAt(1, 2, 1.0), shotAt(1, 2, 1.0), shotAt(4, 6, 1.0)};
    // Shots 0 and 1 share a position, so this length is exactly zero; from shot 1 to shot 2 it is
    // the 3-4-5 triangle.
    EXPECT_EQ(anim::shotMoveLength(t, 0), 0.0);
    EXPECT_NEAR(anim::shotMoveLength(t, 1), 5.0, 1e-12);
    EXPECT_EQ(anim::shotMoveLength(t, 2), 0.0);  // the last shot has no move
    addFlight(t.shots[1], 5, 10.0);  // ends at (4, −3, 2)
    // The move is measured from where the flight ends, not from the shot's own view: from (4, -3,
    // 2) to (4, 6, 1.5) is 0, 9 and 0.5 along the axes.
    EXPECT_NEAR(anim::shotMoveLength(t, 1), std::hypot(0.0, 9.0, 0.5), 1e-6);
}

TEST(ShotPath, ThreadsSamplingDifferentRunsAgreeWithOneThread) {
    AnimationTimeline t;
    t.shotSettings.equalize = 0.7f;
    t.shots = {shotAt(0, 0, 1.5), shotAt(3, 1, 1.0), shotAt(5, 5, 2.0, 0.5), shotAt(9, 2, 1.0), shotAt(9, 9, 1.0)};
    t.shots[1].lens = {true, 2.0f, 5.6f, 0.1f, 0.0f};
    t.shots[2].cut = true;  // two runs: 0 → 2 and 3 → 4
    std::vector<double> times;
    // The list is built once and shared, so the threads and the single-thread pass use identical
    // doubles. It runs half a second past the path's end to include the resting camera.
    for (double x = 0.0; x < anim::cameraPathDuration(t) + 0.5; x += 0.05) times.push_back(x);
    std::vector<anim::ShotCamera> expected;
    for (double x : times) expected.push_back(anim::shotPathCamera(t, x));

    // Walks all the times from an offset and wraps around, 20 times over. Each result goes to the
    // index of its time, so the output lines up with expected whatever the offset.
    auto sampleFrom = [&](std::size_t offset, std::vector<anim::ShotCamera>& out) {
        out.assign(times.size(), {});
        for (int round = 0; round < 20; ++round)
            for (std::size_t k = 0; k < times.size(); ++k) {
                const std::size_t i = (k + offset) % times.size();
                out[i] = anim::shotPathCamera(t, times[i]);
            }
    };
    std::vector<anim::ShotCamera> a, b;
    // std::thread copies its arguments, so std::ref is needed to fill the vectors here. The
    // threads write to separate vectors and only read the timeline and the times.
    std::thread first(sampleFrom, 0, std::ref(a));
    // Starting half a list later puts this thread mostly in another run than the first one. A flow
    // shared without protection would then be replaced while the other thread is using it.
    std::thread second(sampleFrom, times.size() / 2, std::ref(b));
    first.join();
    second.join();
    for (std::size_t k = 0; k < times.size(); ++k) {
        // Exact equality: a view must not depend on which thread or in which order it was sampled.
        EXPECT_EQ(a[k].view, expected[k].view) << times[k];
        EXPECT_EQ(b[k].view, expected[k].view) << times[k];
        EXPECT_EQ(b[k].lens, expected[k].lens) << times[k];
    }
}

TEST(ShotPath, EvenedOutViewPassesThroughShotsWithoutJumping) {
    AnimationTimeline t;
    t.shots = {shotAt(0, 0, 1.0), shotAt(1, 0, 1.0), shotAt(2, 0, 1.0)};
    // The moves are equally long, but this one also turns the camera by 90 degrees. Evening out
    // counts the turn, so the second move gets more of the time.
    t.shots[2].view.forward = {1.0f, 0.0f, 0.0f};
    // Not evened out, the camera is at shot 1 when shot 1 starts.
    EXPECT_EQ(anim::shotPathCamera(t, 1.0).view, t.shots[1].view);
    // Evened out, it has passed shot 1 by then (the turn after it takes longer), and the
    // camera keeps moving through the shot's start.
    t.shotSettings.equalize = 1.0f;
    const CameraView at = anim::shotPathCamera(t, 1.0).view;
    EXPECT_GT(at.eye[0], 1.1f);
    // A microsecond earlier the eye must be almost in the same place, though the two times lie on
    // either side of the shot's start.
    EXPECT_LT(eyeGap(at, anim::shotPathCamera(t, 1.0 - 1e-6).view.eye), 1e-3f);
}
