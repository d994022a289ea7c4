// The timeline editor on the headless backend: view range, time/pixel mapping, snapping,
// time texts, hit tests, drop positions, shot insertion, the playback clock on the layer's
// clock and the setting fields.
#include "ui/timeline/timeline_editor.h"

#include "animation/key_editing.h"
#include "animation/shot_layout.h"
#include "animation/timeline_file.h"
#include "platform/wl/backend.h"
#include "platform/wl/controls.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// The time the layer's clock reports, in milliseconds. Tests move it by hand, so playback advances
// by exact amounts and nothing waits.
std::uint64_t fakeNow = 0;

// An editor in a plain parent window. It works on the timeline member through a pointer, so tests
// may change the timeline directly; the member is declared before the editor and so outlives it.
struct Fixture {
    AnimationTimeline timeline;
    wl::WindowHandle parent = 0;
    std::unique_ptr<timeline::TimelineEditor> editor;
    int timeChanges = 0;

    // The default size gives the expanded editor with its track rows; tests of the collapsed strip
    // pass a height of 36 and false. The layout numbers expected below hold for these sizes only.
    explicit Fixture(int width = 1600, int height = 250, bool expanded = true) {
        wl::registerStandardControls();
        fakeNow = 0;
        wl::setClock([] { return fakeNow; });
        parent = wl::createWindow([](wl::WindowHandle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
            return wl::defWindowProc(w, m, wp, lp);
        });
        wl::setWindowPos(parent, 0, 0, width, height, 0);
        editor = std::make_unique<timeline::TimelineEditor>(parent, 0, &timeline);
        editor->place(0, 0, width, height);
        editor->setExpanded(expanded);
        editor->onTimeChanged = [this](double) { ++timeChanges; };
    }
    // The editor goes before the parent window it was created in, and the clock is given back
    // last.
    ~Fixture() {
        editor.reset();
        wl::destroyWindow(parent);
        wl::setClock({});
    }
    // Appends straight to the timeline without telling the editor and without touching the end
    // frame, so a test that needs a longer range sets it itself.
    void addShots(int count, double duration = 3.0) {
        for (int i = 0; i < count; ++i) {
            CameraShot s;
            s.name = "Cam" + std::to_string(i + 1);
            s.duration = duration;
            timeline.shots.push_back(s);
        }
    }
};

TEST(TimelineEditor, ViewRangeCases) {
    {
        // 10 s of frames with shots: 12.5 s, then 34 units of free room before R.
        Fixture f;
        f.timeline.endFrame = 300;
        f.addShots(2);
        EXPECT_EQ(f.editor->timeToX(12.5), f.editor->trackRight() - 34);
        EXPECT_DOUBLE_EQ(f.editor->viewRange().start, 0.0);
    }
    {
        Fixture f;
        // A range of a single frame has no length. The view is widened to one frame, 1/30 s, so
        // that mapping times to pixels has a span to divide by.
        f.timeline.startFrame = f.timeline.endFrame = 30;
        EXPECT_DOUBLE_EQ(f.editor->viewRange().start, 1.0);
        EXPECT_DOUBLE_EQ(f.editor->viewRange().end, 1.0 + 1.0 / 30);
    }
    {
        // Shot view shows the shot a selected move starts from, not the one at the playhead.
        Fixture f;
        f.addShots(3);
        f.timeline.endFrame = 900;
        f.timeline.editor.shotView = true;
        // The move is selected before the playhead is set to 0, which lies in the first shot; the
        // view has to stay on shot 1 all the same.
        f.editor->selectMove(1);
        f.editor->setTime(0.0, false);
        const auto s = anim::shotSchedule(f.timeline);
        EXPECT_DOUBLE_EQ(f.editor->viewRange().start, s[1].start);
        // The view ends with the shot's move but is at least one frame long.
        EXPECT_DOUBLE_EQ(f.editor->viewRange().end, std::max(s[1].start + 1.0 / 30, s[1].moveEnd));
    }
}

// The default 150 frames at 30 fps make 5 s, and x is 375 + 1008 * t / 5: 2.5 s gives 375 + 504 =
// 879, and 879 leads back to 2.5. A time that is not a number gives 0, so it cannot reach the
// conversion to a whole pixel.
TEST(TimelineEditor, TimeAndPixelsMapBothWays) {
    Fixture f;  // 0 … 5 s across W = 1008 units from x 375
    EXPECT_EQ(f.editor->trackWidth(), 1008);
    EXPECT_EQ(f.editor->timeToX(0.0), 375);
    EXPECT_EQ(f.editor->timeToX(5.0), 1383);
    EXPECT_EQ(f.editor->timeToX(2.5), 879);
    EXPECT_DOUBLE_EQ(f.editor->xToTime(879), 2.5);
    EXPECT_EQ(f.editor->timeToX(std::nan("")), 0);
}

// Snap 0 only clamps to the range, 1 rounds to frames and 2 to whole seconds. Halves go up: 1.25 s
// is frame 37.5 and becomes 38, and half a frame becomes 1. In the last two cases the range is
// reversed, from 3 s to 2 s; the end then wins, so the result is 2.0 whatever goes in.
TEST(TimelineEditor, Snapping) {
    struct Case {
        std::uint8_t snap;
        std::int64_t start, end;
        double in, out;
    };
    const Case cases[] = {
        {0, 0, 150, 1.234, 1.234}, {0, 0, 150, -1.0, 0.0},        {0, 0, 150, 9.0, 5.0},
        {1, 0, 150, 1.25, 38.0 / 30}, {1, 0, 150, 1.0 / 60, 1.0 / 30}, {2, 0, 150, 2.5, 3.0},
        {2, 0, 150, 7.0, 5.0},      {1, 90, 60, 1.0, 2.0},          {0, 90, 60, 0.5, 2.0},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.timeline.editor.snap = c.snap;
        f.timeline.startFrame = c.start;
        f.timeline.endFrame = c.end;
        EXPECT_DOUBLE_EQ(f.editor->snapTime(c.in), c.out) << int(c.snap) << " " << c.in;
    }
}

// Display 0 shows the frame, with halves going to the even number: 1.25 s at 2 fps is 2.5 and
// reads 2, 1.75 s is 3.5 and reads 4. Display 1 keeps the sign even where the digits round to
// zero. Display 2 is minutes, seconds and frames: 61.5 s at 30 fps is 1 min, 1 s and 15 frames.
// Minutes are not carried into hours, so 3601 s reads 60:01:00.
TEST(TimelineEditor, TimeTexts) {
    struct Case {
        std::uint8_t display;
        double fps, t;
        const char* text;
    };
    const Case cases[] = {
        {0, 2, 1.25, "2"},           {0, 2, 1.75, "4"},           {1, 30, 2.0, "2.00 s"},
        {1, 30, -0.004, "-0.00 s"}, {2, 30, 61.5, "01:01:15"},  {2, 30, -61.5, "-01:01:15"},
        {2, 24, 3601.0 / 24 * 24, "60:01:00"},
    };
    for (const Case& c : cases) {
        Fixture f(800, 36, false);
        f.timeline.editor.timeDisplay = c.display;
        f.timeline.fps = c.fps;
        EXPECT_EQ(f.editor->formatTime(c.t), c.text);
    }
}

TEST(TimelineEditor, EqualDistancesHitTheLaterKey) {
    Fixture f;
    anim::setChannelKey(f.timeline, 1, 1.0, 1.0f);
    anim::setChannelKey(f.timeline, 1, 1.0 + 8.0 / 1008 * 5, 2.0f);  // 16 units apart at 1 s/201.6 units
    const int a = f.editor->timeToX(1.0), b = f.editor->timeToX(1.0 + 8.0 / 1008 * 5);
    // The gap has to be even, or the whole-number midpoint would be nearer to one key and there
    // would be no tie to decide.
    ASSERT_EQ((b - a) % 2, 0);
    const int row = static_cast<int>(anim::trackRowOfChannel(1));
    // Rows are 56 units high and the first begins at 60, so 88 + 56 * row is the middle of a row.
    const auto hit = f.editor->keyAt((a + b) / 2, 88 + 56 * row);
    ASSERT_TRUE(hit);
    EXPECT_DOUBLE_EQ(hit->time, 1.0 + 8.0 / 1008 * 5);
    // Nine units beyond the later key is already too far for a hit.
    EXPECT_FALSE(f.editor->keyAt(b + 9, 88 + 56 * row));
}

TEST(TimelineEditor, DropPositionsOnACollapsedControl) {
    Fixture f(1600, 36, false);
    f.addShots(4, 2.0);  // shots start 0, 2, 4, 6 s
    f.timeline.endFrame = 300;
    const wl::Rect s = f.editor->strip;
    // Turns a time into a point on the strip, which spans the 10 s of frames, at half of the
    // control's height.
    auto at = [&](double t) {
        const int x = s.left + static_cast<int>(std::lround(t / 10.0 * (s.right - s.left)));
        return f.editor->dropIndexAtDesign({x, 18});
    };
    // This point gives the position after the last of the four shots.
    EXPECT_EQ(f.editor->dropIndexAtDesign({100, 30}), (timeline::ShotSlot{4, true}));
    // The boundary lies halfway between two starts: shots 1 and 2 start at 2 s and 4 s, so 2.8 s
    // drops before shot 1 and 3.2 s before shot 2.
    EXPECT_EQ(at(2.8), (timeline::ShotSlot{1, true}));
    EXPECT_EQ(at(3.2), (timeline::ShotSlot{2, true}));
    f.timeline.shots.pop_back();  // starts 0, 2, 4: the last boundary is 4 − 0.5
    EXPECT_EQ(at(3.4), (timeline::ShotSlot{2, true}));
    EXPECT_EQ(at(3.6), (timeline::ShotSlot{3, true}));
}

TEST(TimelineEditor, InsertShotClampsAndMakesTwoSecondCutsWithoutAutoTransition) {
    Fixture f;
    f.addShots(2);
    int edits = 0;
    f.editor->onEdited = [&] { ++edits; };
    CameraShot appended;
    appended.name = "End";
    // Position 99 is beyond the end and is clamped to 2, the number of shots, so the new one is
    // appended. The selection moves to it, and the insertion counts as one edit.
    f.editor->insertShot(99, appended);
    ASSERT_EQ(f.timeline.shots.size(), 3u);
    EXPECT_EQ(f.timeline.shots[2].name, "End");
    EXPECT_EQ(f.editor->shotSelection, (timeline::ShotSlot{2, true}));
    EXPECT_EQ(edits, 1);
    // Without automatic transitions an inserted shot becomes a cut. It still gets a length of 2 s
    // in place of its 0, so there is a usable length should the cut be turned back into a move.
    f.timeline.shotSettings.autoTransition = false;
    CameraShot cut;
    cut.duration = 0.0;
    f.editor->insertShot(0, cut);
    EXPECT_TRUE(f.timeline.shots[0].cut);
    EXPECT_DOUBLE_EQ(f.timeline.shots[0].duration, 2.0);
}

TEST(TimelineEditor, PlaybackClock) {
    EXPECT_EQ(timeline::playbackTimerPeriod(24), 20u);
    EXPECT_EQ(timeline::playbackTimerPeriod(240), 5u);
    {
        // The loop holds 151 frames: 5.2 s after frame 0 the playhead is on frame 5.
        Fixture f;
        // Frames 0 to 150 count inclusively, which makes 151. After 5.2 s at 30 fps 156 frames
        // have passed, and 156 - 151 = 5.
        f.editor->startPlayback();
        fakeNow = 5200;
        f.editor->playbackTick();
        EXPECT_EQ(f.editor->currentFrame(), 5);
        EXPECT_TRUE(f.editor->playing);
    }
    {
        Fixture f;
        // Long enough that the loop does not wrap: one second at speed 4 and 30 fps is frame 120.
        f.timeline.endFrame = 3000;
        f.timeline.playback.speed = 4;
        f.editor->startPlayback();
        fakeNow = 1000;
        f.editor->playbackTick();
        EXPECT_NEAR(static_cast<double>(f.editor->currentFrame()), 120.0, 1.0);
        // A new speed restarts the clock at the playhead.
        f.editor->setPlaybackSpeed(1.0);
        EXPECT_NEAR(static_cast<double>(f.editor->currentFrame()), 120.0, 1.0);
        // One more second at speed 1 adds 30 frames to the 120. Had the clock not been restarted,
        // the 2 s since the start would count at the new speed and put the playhead on frame 60.
        fakeNow = 2000;
        f.editor->playbackTick();
        EXPECT_NEAR(static_cast<double>(f.editor->currentFrame()), 150.0, 1.0);
    }
    {
        Fixture f;
        // With a single frame there is nothing to play, so the first tick ends playback and leaves
        // the playhead where it is.
        f.timeline.startFrame = f.timeline.endFrame = 10;
        f.editor->goToFrame(10, false);
        f.editor->startPlayback();
        fakeNow = 100;
        f.editor->playbackTick();
        EXPECT_FALSE(f.editor->playing);
        EXPECT_EQ(f.editor->currentFrame(), 10);
    }
}

TEST(TimelineEditor, SettingFieldCommits) {
    struct Case {
        int field;
        const char* text;
        double fps;
        std::int64_t start, end;
    };
    // Field 0 is the start, 1 the end and 2 the rate. A new rate keeps the length in seconds: 150
    // frames at 30 fps become 300 at 60. A rate of 1000 is held to 240, which gives 1200. A start
    // beyond the end takes the end along to 200, and an end before the start takes the start along
    // to -5. Text is read as far as it is a number, so " 2e1x" is 20, while "abc" changes nothing.
    const Case cases[] = {
        {2, "60", 60, 0, 300},   {2, "abc", 30, 0, 150},    {2, "1000", 240, 0, 1200},
        {0, "200", 30, 200, 200}, {1, "-5", 30, -5, -5},     {0, " 2e1x", 30, 20, 150},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.editor->setFieldText(c.field, c.text);
        f.editor->commitField(c.field);
        EXPECT_DOUBLE_EQ(f.timeline.fps, c.fps) << c.text;
        EXPECT_EQ(f.timeline.startFrame, c.start) << c.text;
        EXPECT_EQ(f.timeline.endFrame, c.end) << c.text;
        char fps[16];
        std::snprintf(fps, sizeof fps, "%g", c.fps);
        // After a commit the field shows the rate in force and not the typed text, so "1000" reads
        // back as 240 and "abc" as 30.
        EXPECT_EQ(f.editor->fieldText(2), fps);
    }
}

// Going from 1 to 240 fps would turn frame 900000 into 216000000. Both ends are held to one
// million, and the file code has to accept what it has written itself.
TEST(TimelineEditor, RateChangeKeepsTheRangeStorable) {
    Fixture f;
    f.timeline.fps = 1;
    f.timeline.startFrame = -900000;
    f.timeline.endFrame = 900000;
    f.editor->setFieldText(2, "240");
    f.editor->commitField(2);
    EXPECT_EQ(f.timeline.startFrame, -1000000);
    EXPECT_EQ(f.timeline.endFrame, 1000000);
    EXPECT_NO_THROW(readTimeline(writeTimeline(f.timeline)));
}

}  // namespace
