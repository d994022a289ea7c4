// Applying the panel timeline to the studio: what a time writes into the live camera,
// lighting and sun date, when playback stops for a moved camera, what is handed on to the
// session loop, and the host camera choice.
#include "ui/timeline/timeline_apply.h"

#include "animation/key_editing.h"
#include "platform/wl/backend.h"
#include "platform/wl/controls.h"
#include "platform/wl/window.h"
#include "ui/timeline/animation_panel.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Stands in for the studio around the animation panel: the tests set the camera, lighting and sun
// date here, let applyTimelineAt work on them through the host callbacks, and read them back. The
// callbacks capture this and hand out pointers to these members, so a Panel has to stay where it
// was built until its destructor has cleared the host.
struct Panel {
    CameraState camera;
    LightingSettings lighting{};
    SunLocation sun;
    std::vector<std::string> statuses;
    wl::WindowHandle parent = 0;

    // The host is filled in before buildAnimationPanel runs, and the state is reset after it, so
    // that every test starts with nothing applied and nothing waiting to be taken.
    explicit Panel(const AnimationTimeline& timeline) {
        wl::registerStandardControls();
        // The clock stands still at 0, so playback never advances by itself; the only times the
        // panel sees are those the tests pass to applyTimelineAt.
        wl::setClock([] { return std::uint64_t{0}; });
        parent = wl::createWindow([](wl::WindowHandle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
            return wl::defWindowProc(w, m, wp, lp);
        });
        timeline::AnimationPanelHost& host = timeline::animationPanelHost();
        // The host is one object shared by all tests. Emptying it first also drops callbacks that
        // an earlier test body added, such as sendFlight. For the same reason a test has to set
        // its own callbacks after it has built its Panel.
        host = {};
        host.mainWindow = [this] { return parent; };
        host.liveCamera = [this] { return &camera; };
        host.liveLighting = [this] { return &lighting; };
        host.sunDate = [this] { return &sun; };
        host.setStatus = [this](const std::string& text) { statuses.push_back(text); };
        StudioProject project;
        project.animation = timeline;
        timeline::buildAnimationPanel(project);
        timeline::resetAnimationState();
        // Takes and throws away a time that may still be pending, because
        // EmptyTimelineChangesNothing expects the next take to find none.
        std::optional<double> ignored;
        timeline::takeAnimationTime(ignored);
    }
    // The timer is stopped and the callbacks are dropped while the members they point to still
    // exist; only then does the window go. The clock is given back last.
    ~Panel() {
        timeline::stopAnimationTimer();
        timeline::animationPanelHost() = {};
        wl::destroyWindow(parent);
        wl::setClock({});
    }
    timeline::AnimationPanelState& state() { return timeline::animationPanelState(); }
};

// Two shots at the same distance that differ only in azimuth, by 1.5. During the 2 s move the
// distance therefore stays at 10 while the azimuth changes, which lets a test tell a written view
// from an untouched one.
AnimationTimeline twoShots() {
    AnimationTimeline t;
    CameraShot a, b;
    a.name = "Front";
    b.name = "Side";
    a.view.distance = b.view.distance = 10.0f;
    b.view.azimuth = a.view.azimuth + 1.5f;
    a.duration = 2.0;
    t.shots = {a, b};
    return t;
}

// A 3 by 4 matrix stored row by row, with no rotation and x as the offset in element 3. The
// hand-on test reads the same element back as worldFromObject[3].
HostInstanceSample moved(float x) { return {1, 0, 0, x, 0, 1, 0, 0, 0, 0, 1, 0}; }

TEST(TimelineApply, EmptyTimelineChangesNothing) {
    Panel p{AnimationTimeline{}};
    const CameraState before = p.camera;
    const LightingSettings lighting = p.lighting;
    timeline::applyTimelineAt(1.0);
    EXPECT_EQ(p.camera, before);
    EXPECT_EQ(p.lighting.words, lighting.words);
    std::optional<double> time;
    timeline::takeAnimationTime(time);
    EXPECT_FALSE(time);
}

// The first apply leaves the camera the timeline wrote; the test then changes it as an outside
// hand would, and the second apply has to notice the difference. While playback is stopped the
// same difference is ignored and the timeline's view is written over it.
TEST(TimelineApply, MovedCameraStopsOnlyARunningPlayback) {
    struct Case {
        bool playing;
        float azimuthNudge, distance;  // what else did to the camera between two times
        bool stops;
    };
    // A distance of 0 means that the distance is left alone. In the last row it is 0.0005 away
    // from the 10 the timeline wrote, which is within the tolerance, so playback goes on.
    const Case cases[] = {
        {false, 0.5f, 0.0f, false},  // scrubbing while stopped
        {true, 0.5f, 0.0f, true},    // an orbit between two playback ticks
        {true, 0.0f, 10.0005f, false},
    };
    for (const Case& c : cases) {
        Panel p{twoShots()};
        if (c.playing) p.state().editor->startPlayback();
        timeline::applyTimelineAt(0.5);
        EXPECT_FLOAT_EQ(p.camera.distance, 10.0f);
        p.camera.azimuth += c.azimuthNudge;
        if (c.distance > 0) p.camera.distance = c.distance;
        // Taken after the nudge, so the checks below can tell whether the second apply kept the
        // moved view or wrote its own.
        const float before = p.camera.azimuth;
        timeline::applyTimelineAt(1.0);
        EXPECT_EQ(p.state().editor->playing, c.playing && !c.stops);
        EXPECT_EQ(p.statuses.size(), c.stops ? 1u : 0u);
        if (c.stops) {
            EXPECT_EQ(p.statuses[0], "Animation playback stopped: the camera was moved (Live Link host or viewport).");
            // The apply that stops playback must not write the camera either, or the view somebody
            // has just chosen would jump back.
            EXPECT_FLOAT_EQ(p.camera.azimuth, before);
        } else {
            EXPECT_NE(p.camera.azimuth, before);
        }
    }
}

// The hour is held to 0 … 24 and the day of the year to the days that exist: 30 h becomes 24, -2 h
// becomes 0, day 0.4 becomes 1 January and day 400 becomes 31 December. Day 32 is one past the 31
// days of January, so it becomes 1 February.
TEST(TimelineApply, SunDateIsClampedAndWrittenBeforeTheChannels) {
    struct Case {
        float hour, day;
        float expectedHour, month, dayOfMonth;
    };
    const Case cases[] = {{30.0f, 0.4f, 24.0f, 1, 1}, {-2.0f, 400.0f, 0.0f, 12, 31}, {12.5f, 32.0f, 12.5f, 2, 1}};
    for (const Case& c : cases) {
        AnimationTimeline t;
        t.sun.enabled = true;
        t.channelKeys(timeline::kSunHourChannel).push_back(ChannelKey{0.0, c.hour});
        t.channelKeys(timeline::kSunDayChannel).push_back(ChannelKey{0.0, c.day});
        Panel p{t};
        // Month and day are worked out from the day of the year, which depends on the year's
        // length; 2026 has 365 days.
        p.sun.year = 2026;
        timeline::applyTimelineAt(0.0);
        EXPECT_FLOAT_EQ(p.sun.hour, c.expectedHour) << c.hour;
        EXPECT_FLOAT_EQ(p.sun.month, c.month) << c.day;
        EXPECT_FLOAT_EQ(p.sun.day, c.dayOfMonth) << c.day;
    }
}

// Channel 20 runs from 0 at 0 s to 2 at 2 s, so at 1.0 s it is 1, and that one value has to arrive
// in both lighting words 0 and 93. The single shutter key holds its value at times after it.
TEST(TimelineApply, ChannelsShutterCloudTimeAndHostFocus) {
    AnimationTimeline t;
    anim::setChannelKey(t, 20, 0.0, 0.0f);
    anim::setChannelKey(t, 20, 2.0, 2.0f);
    t.shutter.push_back(ChannelKey{0.0, 0.01f});
    // A focus distance of 0 means that the host camera has none, so the word set by hand has to
    // survive; 7 replaces it.
    for (float focus : {0.0f, 7.0f}) {
        t.host.fps = 30;
        t.host.end = 60;
        t.host.activeCamera = "cam";
        HostCameraSample s;
        s.focusDistance = focus;
        // Both samples are equal, so the expected focus does not depend on which of them the
        // applied time falls on.
        t.host.cameras = {HostCameraTrack{"cam", "Cam", 0, {s, s}, {}}};
        Panel p{t};
        // Set after the panel is built and before the apply, so a 3 found afterwards shows that
        // the apply left this word alone.
        p.lighting[49] = 3.0f;
        timeline::applyTimelineAt(1.0);
        EXPECT_FLOAT_EQ(p.lighting[0], 1.0f);  // exposure, channel 20
        EXPECT_FLOAT_EQ(p.lighting[93], 1.0f);
        EXPECT_FLOAT_EQ(p.state().shutterTime, 0.01f);
        EXPECT_FLOAT_EQ(p.lighting[49], focus > 0 ? focus : 3.0f);
    }
    // The map reads back what it writes.
    LightingSettings l{};
    l[10] = 33.0f;
    EXPECT_FLOAT_EQ(timeline::channelValuesFromLighting(l)[39], 33.0f);
    EXPECT_FLOAT_EQ(timeline::channelValuesFromLighting(l)[69], 10.5f);
}

// The host animation's camera takes the view unless a host time is being applied and the
// view is to be kept over it.
TEST(TimelineApply, AHostTimeKeepsTheViewOnlyWhenAsked) {
    AnimationTimeline t;
    t.host.fps = 30;
    t.host.end = 60;
    t.host.activeCamera = "cam";
    HostCameraSample s;
    s.eye = {5.0f, -8.0f, 2.0f};
    t.host.cameras = {HostCameraTrack{"cam", "Cam", 0, {s, s}, {}}};
    // asked is how often the host is to be questioned. Without a host time the question must not
    // come up at all, hence 0 in the first case.
    struct Case {
        bool hostTime, keep, applied;
        int asked;
    };
    for (const Case& c : {Case{false, true, true, 0}, Case{true, false, true, 1}, Case{true, true, false, 1}}) {
        Panel p{t};
        int asked = 0;
        // Replaces the empty callback that the Panel constructor left behind, so it has to come
        // after p. The answer is c.keep, and each call is counted.
        timeline::animationPanelHost().keepViewOverHostTime = [&] {
            ++asked;
            return c.keep;
        };
        p.state().hostTimeSync = c.hostTime;
        timeline::applyTimelineAt(1.0);
        // An eye x of 5 occurs only in the host camera's sample, so it marks the host view as
        // written.
        EXPECT_EQ(p.camera.eye.x == 5.0f, c.applied) << c.hostTime << c.keep;
        EXPECT_EQ(asked, c.asked);
    }
}

// Sending a flight: the shot the command names, else the selected shot, else the last one
// with a recorded flight; the editor's menu entry reaches the same sender.
TEST(TimelineApply, SendFlightTakesTheNamedSelectedOrLastRecordedShot) {
    AnimationTimeline t = twoShots();
    // The copy is made before the flights are given out, so shots 0 and 1 have a recorded flight
    // and shot 2 has none.
    t.shots.push_back(t.shots[1]);
    t.shots[0].flight.resize(2);
    t.shots[1].flight.resize(2);
    Panel p{t};
    std::vector<std::size_t> sent;
    timeline::AnimationPanelHost& host = timeline::animationPanelHost();
    // Without a sendFlight callback the command reports 2 and sends nothing.
    EXPECT_EQ(timeline::animationPanelCommand(4207, 0), 2);  // nothing to send it with
    host.sendFlight = [&](std::size_t shot) { sent.push_back(shot); };
    host.sendFlightLabel = [] { return std::string("Send flight to Modeller as an animated camera"); };
    // The second argument counts shots from 1, and 0 names none: 3 sends index 2, although that
    // shot has no flight recorded. The next command names none and nothing is selected, so it
    // falls back to index 1, the last with a flight. After the selection is set, the same command
    // sends index 0.
    timeline::animationPanelCommand(4207, 3);
    timeline::animationPanelCommand(4207, 0);
    p.state().editor->shotSelection = {0, true};
    timeline::animationPanelCommand(4207, 0);
    EXPECT_EQ(sent, (std::vector<std::size_t>{2, 1, 0}));
    StudioProject project;
    project.animation = t;
    // The panel is built again because the host had no sender when the Panel constructor built it;
    // this time the editor has to receive its onSendFlight entry.
    timeline::buildAnimationPanel(project);
    ASSERT_TRUE(p.state().editor->onSendFlight);
    p.state().editor->onSendFlight(1);
    EXPECT_EQ(sent.back(), 1u);
    EXPECT_EQ(p.state().editor->sendFlightLabel(), "Send flight to Modeller as an animated camera");
}

TEST(TimelineApply, TransformsAndLightsHandedOnToTheSessionLoop) {
    AnimationTimeline t;
    // At one frame per second the times 0, 1, 2 and 3 fall exactly on the four samples, so no
    // expected value is an in-between one.
    t.host.fps = 1;
    t.host.end = 3;
    // Instance 1 stands still for two frames, then moves; instance 2 moves every frame.
    t.host.instances = {HostInstanceTrack{1, 0, {moved(0), moved(0), moved(5), moved(5)}, {}},
                        HostInstanceTrack{2, 0, {moved(0), moved(1), moved(2), moved(3)}, {}}};
    HostLightSample dim, bright;
    // Only the intensity is marked as present, which is why the update checked further down
    // carries an intensity but no enabled state.
    dim.present = bright.present = kHostLightIntensityScale;
    dim.intensityScale = 0.5f;
    bright.intensityScale = 2.0f;
    t.host.lights = {HostLightTrack{9, "lamp", 0, {dim, bright, bright, bright}, {}}};
    Panel p{t};
    timeline::PendingAnimationUpdates out;

    // Nothing has been applied since the reset, so both instances count as changed, even though
    // instance 1 will not move before frame 2.
    timeline::applyTimelineAt(0.0);
    timeline::takePendingAnimationUpdates(out);
    EXPECT_TRUE(out.taken);
    EXPECT_EQ(out.transforms.size(), 2u);
    timeline::applyTimelineAt(1.0);  // instance 1 unchanged: only instance 2
    timeline::takePendingAnimationUpdates(out);
    ASSERT_EQ(out.transforms.size(), 1u);
    EXPECT_EQ(out.transforms[0].instance, 2u);
    // Taking empties the store: a second take without an apply in between reports that there was
    // nothing.
    timeline::takePendingAnimationUpdates(out);
    EXPECT_FALSE(out.taken);

    // A live edit moved instance 1: its next value is handed on again.
    timeline::forgetAppliedTransforms({1});
    // The same time again: instance 2 already stands at this value and is left out, while the
    // record for instance 1 has been forgotten, so its unchanged value goes out once more.
    timeline::applyTimelineAt(1.0);
    timeline::takePendingAnimationUpdates(out);
    ASSERT_EQ(out.transforms.size(), 1u);
    EXPECT_EQ(out.transforms[0].instance, 1u);

    // Two ticks not taken: the newest transform per instance, the second tick's lights only.
    timeline::applyTimelineAt(0.0);
    // Going back to 0 s moves instance 2 from 1 to 0, and the step to 2 s moves instance 1 to 5
    // and instance 2 to 2. The waiting value of instance 2 is replaced, so two transforms remain
    // and not three.
    timeline::applyTimelineAt(2.0);
    timeline::takePendingAnimationUpdates(out);
    ASSERT_EQ(out.transforms.size(), 2u);
    for (const anim::InstanceTransform& tr : out.transforms)
        EXPECT_FLOAT_EQ(tr.worldFromObject[3], tr.instance == 1 ? 5.0f : 2.0f);
    ASSERT_EQ(out.lights.size(), 1u);
    EXPECT_EQ(out.lights[0].id, 9u);
    // Frame 0 has the dim light at 0.5 and frame 2 the bright one at 2.0. Only the second may be
    // left, since the session loop would otherwise apply an outdated value as well.
    EXPECT_FLOAT_EQ(*out.lights[0].intensityScale, 2.0f);
    EXPECT_FALSE(out.lights[0].enabled);

    timeline::applyTimelineAt(2.0);
    // A reset also throws away what was applied but not yet taken, so values of the old timeline
    // cannot reach the session loop afterwards.
    timeline::resetAnimationState();
    timeline::takePendingAnimationUpdates(out);
    EXPECT_FALSE(out.taken);
}

// A light whose id already has a row updates that row and leaves alone what the timeline does not
// carry, here the tint. Id 7 has no row, so one is appended with its source and values.
TEST(TimelineApply, LightValuesMergeIntoRows) {
    TimelineSample s;
    anim::TimelineLightValue known{3, "a", true, false, 4.0f, true}, added{7, "b", false, true, 1.0f, false};
    s.lights = {known, added};
    std::vector<LightOverride> rows(1);
    rows[0].id = 3;
    rows[0].tint = 0x00ff00;
    timeline::mergeLightValuesIntoRows(s, rows);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_FLOAT_EQ(rows[0].multiplier, 4.0f);
    EXPECT_EQ(rows[0].tint, 0x00ff00u);
    EXPECT_EQ(rows[1].id, 7);
    EXPECT_EQ(rows[1].source, "b");
    EXPECT_FALSE(rows[1].enabled);
    EXPECT_FLOAT_EQ(rows[1].multiplier, 1.0f);
}

// Runs the camera choice in a child, where HALCYTE_PLAYBACK_CAMERA_CHOICE is read for the
// first time; returns the child's log.
std::string chooseInChild(const char* choiceSetting, const std::function<void()>& body) {
    // The setting is read once per process, so each value needs a process of its own. What the
    // body changes in the panel state or the host stays in the child as well, so nothing has to be
    // put back; results can only come out as printed text. mkstemp writes the final name into
    // path, which is why it is an array and not a literal.
    char path[] = "/tmp/camera_choice_XXXXXX";
    const int fd = mkstemp(path);
    // Text still buffered at the fork would exist in both processes, and the child would write its
    // copy into the log.
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        dup2(fd, 1);
        if (choiceSetting) setenv("HALCYTE_PLAYBACK_CAMERA_CHOICE", choiceSetting, 1);
        body();
        // _exit does not flush stdio, so the log would be lost without this. It is used so that
        // the child leaves without running the exit handlers it inherited from the test program.
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    // The log is complete only once the child has ended.
    waitpid(child, &status, 0);
    std::string log;
    char buffer[4096];
    // Parent and child share one file position, which the child's writes have moved to the end;
    // without the rewind the loop would read nothing.
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) log.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    unlink(path);
    return log;
}

// Camera a stands still and is the active one; the second camera moves. Its id contains a line
// break followed by text that looks like a log line, and its name contains quotes, so the tests
// can check that an id cannot start a new line in the log.
HostAnimation hostWithCameras() {
    HostAnimation h;
    h.end = 10;
    HostCameraSample still, other;
    other.eye = {1, 2, 3};
    h.cameras = {HostCameraTrack{"a", "Still", 0, {still, still}, {}},
                 HostCameraTrack{"b\nANIMATION FAKE x=1", "Moving \"B\"", 0, {still, other}, {}}};
    h.activeCamera = "a";
    return h;
}

TEST(TimelineApply, HostCameraChoice) {
    {
        // Going back to the host's own camera gives chosen=0, and an id that no track has clears
        // the active camera and is logged as none. The active camera is printed into the same log,
        // because the parent cannot see the child's memory.
        const std::string log = chooseInChild(nullptr, [] {
            AnimationTimeline t;
            t.host = hostWithCameras();
            timeline::animationPanelState().timeline = t;
            timeline::animationPanelState().hostCameraName = "a";
            timeline::setAnimationCardChoice("a", true);  // no change: no line
            timeline::setAnimationCardChoice("b\nANIMATION FAKE x=1", false);
            timeline::setAnimationCardChoice("a", true);
            timeline::setAnimationCardChoice("nothing", false);
            std::printf("active=[%s]\n", timeline::animationPanelState().timeline.host.activeCamera.c_str());
        });
        EXPECT_EQ(log,
                  "ANIMATION CAMERA source=b\\nANIMATION FAKE x=1 host=a chosen=1\n"
                  "ANIMATION CAMERA source=a host=a chosen=0\n"
                  "ANIMATION CAMERA source=none host=a chosen=1\n"
                  "active=[]\n");
    }
    {
        // With the setting at 0 the choice has no effect: no line is logged and the host's camera
        // stays active.
        const std::string log = chooseInChild("0", [] {
            AnimationTimeline t;
            t.host = hostWithCameras();
            timeline::animationPanelState().timeline = t;
            timeline::setAnimationCardChoice("b\nANIMATION FAKE x=1", false);
            std::printf("active=[%s]\n", timeline::animationPanelState().timeline.host.activeCamera.c_str());
        });
        EXPECT_EQ(log, "active=[a]\n");
    }
    {
        std::string status;
        const std::string log = chooseInChild(nullptr, [&] {
            AnimationTimeline t;
            t.host = hostWithCameras();
            // With no active camera the warning has something to say. It names the camera that
            // moves and passes over the still one that comes first; the status text shows its
            // name, the log line its escaped id.
            t.host.activeCamera.clear();
            timeline::animationPanelState().timeline = t;
            timeline::animationPanelHost().setStatus = [](const std::string& text) {
                std::printf("status=%s\n", text.c_str());
            };
            timeline::warnPlayingWithoutCameraMotion();
        });
        EXPECT_EQ(log,
                  "status=Playing without camera motion: choose \"Moving \"B\"\" in Cameras to play its animation.\n"
                  "ANIMATION CAMERA none moving=b\\nANIMATION FAKE x=1\n");
    }
}

}  // namespace
