/*
 * Checks how shots are laid end to end in time and which camera they give at a moment. A helper
 * builds shots whose flight samples move along x, so a sampled eye reveals its sample. One test
 * compares whole spans with worked times, the other samples the camera in a hold, a flight, a move
 * and the next shot.
 */
#include <gtest/gtest.h>

#include "animation/shot_schedule.h"

namespace {

CameraShot shot(double hold, double duration, std::size_t samples = 0, bool cut = false) {
    CameraShot s;
    s.hold = hold;
    s.duration = duration;
    s.cut = cut;
    s.fps = 10.0;
    for (std::size_t i = 0; i < samples; ++i) {
        ShotFlightSample sample;
        sample.position = {static_cast<float>(i), 0.0f, 0.0f};
        s.flight.push_back(sample);
    }
    return s;
}

}  // namespace

TEST(ShotSchedule, HoldFlightAndMovesLineUp) {
    AnimationTimeline t;
    t.fps = 30.0;
    t.startFrame = 60;
    // Hold 1 s; then a flight of 11 samples at 10 fps (1 s) with a negative hold; a cut; the
    // last shot's duration takes no time.
    t.shots = {shot(1.0, 2.0), shot(-3.0, 0.5, 11), shot(0.0, 1.5, 0, true), shot(0.25, 9.0)};
    const std::vector<anim::ShotSpan> spans = anim::shotSchedule(t);
    ASSERT_EQ(spans.size(), 4u);
    const double expected[4][3] = {{2.0, 3.0, 5.0}, {5.0, 6.0, 6.5}, {6.5, 6.5, 8.0}, {8.0, 8.25, 8.25}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(spans[i].start, expected[i][0]) << i;
        EXPECT_DOUBLE_EQ(spans[i].holdEnd, expected[i][1]) << i;
        EXPECT_DOUBLE_EQ(spans[i].moveEnd, expected[i][2]) << i;
    }
    EXPECT_DOUBLE_EQ(anim::flightDuration(shot(0, 0, 1)), 0.0);
}

TEST(ShotSchedule, CameraAtGivesTheActiveShotAndItsFlight) {
    AnimationTimeline t;
    // Shot 0 holds until 0.5 s, flies until 1.5 and moves until 2.5, when shot 1 starts.
    t.shots = {shot(0.5, 1.0, 11), shot(0.0, 1.0)};
    t.shots[0].view.azimuth = 0.1f;
    t.shots[1].view.azimuth = 0.2f;
    EXPECT_EQ(anim::cameraAt(t, 0.25).azimuth, 0.1f);                    // in the hold
    EXPECT_NEAR(anim::cameraAt(t, 1.0).eye[0], 5.0f, 1e-5f);             // half way through the flight
    // During the move the camera stays at the flight's last pose and does not travel towards shot
    // 1.
    EXPECT_EQ(anim::cameraAt(t, 2.0).eye, t.shots[0].poseAtHoldEnd().eye);  // moving on
    EXPECT_EQ(anim::cameraAt(t, 2.5).azimuth, 0.2f);
    EXPECT_EQ(anim::cameraAt(AnimationTimeline{}, 1.0), CameraView{});
}
