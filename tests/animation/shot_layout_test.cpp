// Shot layout: the schedule, runs of moves, fitting the frame range and evening out speed.
#include <gtest/gtest.h>

#include "animation/shot_layout.h"
#include "animation/timeline_file.h"

namespace {

// The sample's x is its index, and at 10 fps a flight of n samples lasts (n - 1) / 10 s. With no
// samples the shot just holds.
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
    // The timeline starts at 60 / 30 = 2 s. Shot 0 holds until 3 and moves until 5. Shot 1 counts
    // its negative hold as zero, flies until 6 and moves until 6.5. The cut still takes its 1.5 s,
    // up to 8, and the last shot ends with its hold at 8.25.
    const std::vector<anim::ShotSpan> spans = anim::shotSchedule(t);
    ASSERT_EQ(spans.size(), 4u);
    const double expected[4][3] = {{2.0, 3.0, 5.0}, {5.0, 6.0, 6.5}, {6.5, 6.5, 8.0}, {8.0, 8.25, 8.25}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(spans[i].start, expected[i][0]) << i;
        EXPECT_DOUBLE_EQ(spans[i].holdEnd, expected[i][1]) << i;
        EXPECT_DOUBLE_EQ(spans[i].moveEnd, expected[i][2]) << i;
    }
    // A flight's time lies between samples, so a single sample takes none.
    EXPECT_DOUBLE_EQ(anim::flightDuration(shot(0, 0, 1)), 0.0);
}

TEST(ShotLayout, WithoutShotsNothingIsLaidOut) {
    AnimationTimeline t;
    t.fps = 24.0;
    t.startFrame = 12;
    t.endFrame = 90;
    EXPECT_TRUE(anim::shotSchedule(t).empty());
    EXPECT_FALSE(anim::shotAtTime(t, 1.0).has_value());
    // With no shots the path ends where it starts, at 12 / 24 = 0.5 s.
    EXPECT_DOUBLE_EQ(anim::cameraPathDuration(t), 0.5);
    anim::fitFrameRangeToShots(t);
    EXPECT_EQ(t.endFrame, 90);
}

TEST(ShotLayout, ActiveShotAndPathEnd) {
    AnimationTimeline t;
    t.shots = {shot(1.0, 2.0), shot(0.0, 1.0, 0, true), shot(0.5, 7.0)};
    // Starts at 0, 3, 4; the path ends with the last hold at 4.5.
    const std::pair<double, std::size_t> table[] = {{-1.0, 0}, {2.999, 0}, {3.0 - 1e-10, 1}, {3.5, 1}, {4.0, 2}, {99.0, 2}};
    // Times before the first shot give shot 0 and times after the end give the last one. A time
    // 1e-10 s short of a start already belongs to the new shot, so rounding cannot pick the one
    // before.
    for (const auto& [time, expected] : table) EXPECT_EQ(anim::shotAtTime(t, time), expected) << time;
    // The last shot leads nowhere, so its 7 s are not counted.
    EXPECT_DOUBLE_EQ(anim::cameraPathDuration(t), 4.5);
    EXPECT_TRUE(anim::shotHasMove(t, 0));
    EXPECT_FALSE(anim::shotHasMove(t, 1));  // a cut
    EXPECT_FALSE(anim::shotHasMove(t, 2));  // the last shot
}

// A run is a chain of moves that the camera travels without stopping. Each case edits one property
// of a chain of five shots and names the shot where the first run must end.
TEST(ShotLayout, RunsSplitWhereTheCameraStops) {
    struct Case {
        const char* name;
        void (*edit)(AnimationTimeline&);
        // Zero means that shot 0 has no move at all, so there is no run to ask for.
        std::uint64_t lastOfFirstRun;
    };
    // A shot's ease belongs to the move that leaves it. A slow start on shot 1 therefore stops the
    // camera at shot 1, whereas a slow end there stops it at shot 2. On shot 0 a slow end stops it
    // at shot 1, and a slow start changes nothing, since the run begins there anyway.
    const Case cases[] = {
        {"all pass through", [](AnimationTimeline&) {}, 4},
        {"hold at the 1e-9 limit", [](AnimationTimeline& t) { t.shots[1].hold = 1e-9; }, 4},
        {"hold above 1e-9 s", [](AnimationTimeline& t) { t.shots[1].hold = 2e-9; }, 1},
        {"one flight sample", [](AnimationTimeline& t) { t.shots[1].flight.resize(1); }, 4},
        {"a flight of two samples", [](AnimationTimeline& t) { t.shots[1].flight.resize(2); }, 1},
        {"slowStart", [](AnimationTimeline& t) { t.shots[1].ease = static_cast<std::uint8_t>(ShotEase::slowStart); }, 1},
        {"slowBoth", [](AnimationTimeline& t) { t.shots[1].ease = static_cast<std::uint8_t>(ShotEase::slowBoth); }, 1},
        {"slowEnd here", [](AnimationTimeline& t) { t.shots[1].ease = static_cast<std::uint8_t>(ShotEase::slowEnd); }, 2},
        {"previous slowEnd", [](AnimationTimeline& t) { t.shots[0].ease = static_cast<std::uint8_t>(ShotEase::slowEnd); }, 1},
        {"previous slowBoth", [](AnimationTimeline& t) { t.shots[0].ease = static_cast<std::uint8_t>(ShotEase::slowBoth); }, 1},
        {"previous slowStart", [](AnimationTimeline& t) { t.shots[0].ease = static_cast<std::uint8_t>(ShotEase::slowStart); }, 4},
        {"a cut", [](AnimationTimeline& t) { t.shots[1].cut = true; }, 1},
        {"a move of no length", [](AnimationTimeline& t) { t.shots[0].duration = 1e-6; }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnimationTimeline t;
        t.shots = {shot(0, 1), shot(0, 1), shot(0, 1), shot(0, 1), shot(0, 1)};
        c.edit(t);
        if (c.lastOfFirstRun == 0) {
            EXPECT_FALSE(anim::shotHasMove(t, 0));
            continue;
        }
        // Asked from run.last - 1 as well, the last shot whose move belongs to the run; run.last
        // itself is where the run ends.
        const anim::ShotRun run = anim::moveRunAt(t, 0);
        EXPECT_EQ(run.first, 0u);
        EXPECT_EQ(run.last, c.lastOfFirstRun);
        // Every shot of a run finds the same run.
        const anim::ShotRun again = anim::moveRunAt(t, run.last - 1);
        EXPECT_EQ(again.first, run.first);
        EXPECT_EQ(again.last, run.last);
    }
    AnimationTimeline t;
    t.shots = {shot(0, 1), shot(0, 1), shot(0, 1)};
    // The first and last shots lack a move on one side, so the camera cannot pass through them.
    EXPECT_FALSE(anim::isPassThroughShot(t, 0));
    EXPECT_TRUE(anim::isPassThroughShot(t, 1));
    EXPECT_FALSE(anim::isPassThroughShot(t, 2));
}

TEST(ShotLayout, EvenOutSpeedByDistance) {
    // The eyes lie on the x axis, so the length of a move is the difference in x.
    auto along = [](float x, double duration) {
        CameraShot s;
        s.view.isExplicit = true;
        s.view.eye = {x, 0, 0};
        s.duration = duration;
        return s;
    };
    AnimationTimeline t;
    t.fps = 25.0;
    t.shots = {along(0, 1.5), along(7, 2.0)};
    // A single move has nothing to share time with and must stay untouched, even though 1.5 s at
    // 25 fps is 37.5 frames and not a whole number.
    const AnimationTimeline two = t;
    anim::evenOutShotMoves(t);
    EXPECT_EQ(t, two);

    // Three equal moves lasting 100 frames in all.
    t.shots = {along(0, 1.0), along(3, 2.5), along(6, 0.5), along(9, 5.0)};
    // 1.0 + 2.5 + 0.5 s at 25 fps makes 100 frames, shared out by distance as 33, 33 and 34: 1.32,
    // 1.32 and 1.36 s. The last shot's 5 s belong to no move and stay.
    anim::evenOutShotMoves(t);
    EXPECT_DOUBLE_EQ(t.shots[0].duration, 1.32);
    EXPECT_DOUBLE_EQ(t.shots[1].duration, 1.32);
    EXPECT_DOUBLE_EQ(t.shots[2].duration, 1.36);
    EXPECT_DOUBLE_EQ(t.shots[3].duration, 5.0);

    // Moves of no length still take a frame each.
    EXPECT_EQ(anim::distributeFrames({0, 50, 50, 50, 100}, 4), (std::vector<std::int64_t>{0, 2, 3, 4, 5}));
    // The results are frame boundaries, not lengths. Whole boundaries that end at 100 keep the
    // total exact, and the last move takes up the remainder.
    EXPECT_EQ(anim::distributeFrames({0, 100 / 3.0, 200 / 3.0, 100}, 100), (std::vector<std::int64_t>{0, 33, 66, 100}));
}

TEST(ShotLayout, FitFrameRangeStaysAboveTheStartAndWithinTheFileLimit) {
    struct Case {
        double fps;
        std::int64_t start;
        std::size_t shots;
        double hold;
        std::int64_t end;
    };
    const Case cases[] = {
        {30.0, 0, 1, 2.0, 60},
        {30.0, 0, 1, 0.0, 1},      // nothing to play: still one frame
        {24.0, 500, 1, 0.0, 501},  // never at or before the start frame
        {25.0, 10, 1, 1.0, 35},
        // Long holds at a high rate would pass what a timeline file holds.
        {240.0, 0, 2, 3600.0, anim::kMaxTimelineFrame},
        {120.0, -20, 3, 3600.0, anim::kMaxTimelineFrame},
    };
    for (const Case& c : cases) {
        AnimationTimeline t;
        t.fps = c.fps;
        t.startFrame = c.start;
        // Because the last shot's duration does not count, one shot ends with its hold: 10 + 1 s *
        // 25 = 35. Two shots of 3600 s holds at 240 fps come to 10,800 s or 2,592,000 frames,
        // which is held at the limit.
        t.shots.assign(c.shots, shot(c.hold, 3600.0));
        anim::fitFrameRangeToShots(t);
        EXPECT_EQ(t.endFrame, c.end) << c.fps;
        // writeTimeline throws on a frame range it cannot save, so this shows that the fitted
        // range can be stored.
        EXPECT_NO_THROW(writeTimeline(t)) << c.fps;
    }
}
