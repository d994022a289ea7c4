// Recording a camera flight on a fake clock: the refused still recording, the names of new
// flights, the ten-minute limit, the options read from the viewer settings and re-processing.
#include "ui/timeline/flight_recorder.h"

#include "app/process/process_clock.h"
#include "platform/wl/backend.h"
#include "platform/wl/controls.h"
#include "platform/wl/window.h"
#include "storage/storage_test_support.h"
#include "storage/viewer_settings.h"
#include "ui/timeline/animation_panel.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace storage_test;
using Clock = std::chrono::steady_clock;

// Builds the panel around a fake clock, a camera and lighting owned by this object. The panel,
// recorder and clocks are globals, so one Recorder should be alive at a time.
struct Recorder {
    UserFolders user{"flight-recorder"};
    // Must stay below the folders: members are initialised in declaration order, and this one
    // reads user.env.
    ScopedEnvironment env{user.env};
    CameraState camera;
    LightingSettings lighting{};
    std::vector<std::string> statuses;
    wl::WindowHandle parent = 0;
    Clock::time_point now{};

    Recorder() {
        wl::registerStandardControls();
        wl::setClock([] { return std::uint64_t{0}; });
        process_clock::setForTests({[this] { return now; }, {}});
        parent = wl::createWindow([](wl::WindowHandle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
            // The command id is the low word of the message parameter. The ten-minute stop arrives
            // by this route, so without it the recording would not end.
            if (m == wl::WM_COMMAND) return std::intptr_t{timeline::animationPanelCommand(int(wp & 0xffff), 0)};
            return wl::defWindowProc(w, m, wp, lp);
        });
        lighting[10] = 50.0f;
        timeline::AnimationPanelHost& host = timeline::animationPanelHost();
        host = {};
        host.mainWindow = [this] { return parent; };
        host.liveCamera = [this] { return &camera; };
        host.liveLighting = [this] { return &lighting; };
        host.setStatus = [this](const std::string& text) { statuses.push_back(text); };
        timeline::buildAnimationPanel(StudioProject{});
        // The flight counter and the last flight's samples outlive a test, and would change the
        // names and re-processing seen by the next one.
        timeline::flightRecorderState() = {};
    }
    // The host callbacks and the process clock capture this object, so they are replaced before it
    // goes away.
    ~Recorder() {
        timeline::stopAnimationTimer();
        timeline::animationPanelHost() = {};
        wl::destroyWindow(parent);
        wl::setClock({});
        process_clock::setForTests({});
    }
    // Turns the camera a little and moves the clock on by `seconds`, then takes a sample.
    void fly(double seconds) {
        // The clock counts whole ticks, so fractional seconds need an explicit cast: 0.02 s
        // becomes 20 ms.
        now += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        // Without this turn the samples would be identical, and a still camera is a case with its
        // own outcome.
        camera.azimuth += 0.05f;
        timeline::recordFlightSample();
    }
    // Dispatches posted messages until the queue is empty. Tests call it themselves, so they can
    // look at the state before and after a posted command.
    void pump() {
        wl::Message m;
        while (wl::peekMessage(m)) wl::dispatchMessage(m);
    }
    AnimationTimeline& timeline() { return timeline::animationPanelState().timeline; }
};

TEST(FlightRecorder, StillRecordingIsRefusedAndAddsNoShot) {
    Recorder r;
    // The recording starts and stops with no call to fly, so the camera has not moved in between.
    timeline::setFlightRecording(true);
    ASSERT_TRUE(timeline::flightRecorderState().recording);
    timeline::setFlightRecording(false);
    EXPECT_EQ(r.statuses.back(),
              "Flight not recorded: The recording has fewer than two camera samples (move the camera while "
              "recording).");
    EXPECT_TRUE(r.timeline().shots.empty());
    // A refused recording does not count as the last flight, so there is nothing to re-process
    // either.
    EXPECT_TRUE(timeline::flightRecorderState().lastFlightSamples.empty());
}

TEST(FlightRecorder, NextFlightSkipsTakenNamesAndBecomesAPlayingShot) {
    Recorder r;
    for (const char* name : {"Flight 1", "Flight 2"}) {
        CameraShot s;
        s.name = name;
        r.timeline().shots.push_back(s);
    }
    // The shots were pushed straight into the timeline, so the editor has to be told before it
    // works with them.
    timeline::animationPanelState().editor->timelineReloaded();
    timeline::setFlightRecording(true);
    for (int i = 0; i < 100; ++i) r.fly(0.02);
    timeline::setFlightRecording(false);
    ASSERT_EQ(r.timeline().shots.size(), 3u);
    const CameraShot& shot = r.timeline().shots.back();
    EXPECT_EQ(shot.name, "Flight 3");
    // The counter ends one past the name that was used: 1 and 2 are taken, 3 is given out, 4 is
    // next.
    EXPECT_EQ(timeline::flightRecorderState().flightCounter, 4);
    EXPECT_EQ(shot.flight.size(), 61u);  // 2 s at 30 fps, both ends
    // The shot's own view is the pose at the start of its flight.
    EXPECT_EQ(shot.view, shot.flightPoseAt(0.0));
    EXPECT_EQ(r.statuses.back().rfind("Flight 3 recorded: 2.0 s, 61 frames at 30 fps (smoothing 0.25 s).", 0), 0u)
        << r.statuses.back();
    EXPECT_TRUE(timeline::animationPanelState().editor->playing);

    // Renaming the shot leaves nothing to re-process.
    r.timeline().shots.back().name = "Walk";
    timeline::reapplyFlightOptions();
    EXPECT_EQ(r.statuses.back(), "Record a flight first (the last flight of this session is re-processed).");
}

TEST(FlightRecorder, TenMinutesStopTheRecordingThroughTheRecordCommand) {
    Recorder r;
    timeline::setFlightRecording(true);
    for (int i = 0; i < 10; ++i) r.fly(0.1);
    // Ten steps of 0.1 s and this one bring the clock to 600 s, exactly the limit.
    r.fly(599.0);
    r.fly(0.1);  // a second sample past the limit posts nothing more
    // Reaching the limit posts the command and does not stop the recording on the spot. It runs on
    // until the message is dispatched.
    ASSERT_TRUE(timeline::flightRecorderState().recording);
    r.pump();
    EXPECT_FALSE(timeline::flightRecorderState().recording);
    ASSERT_EQ(r.timeline().shots.size(), 1u);
    EXPECT_EQ(r.timeline().shots[0].name, "Flight 1");
}

// The rows build on each other, because a written setting stays for the later ones. Smoothing is
// 0.1 from the third row on, and trimming stays off after its "0".
TEST(FlightRecorder, OptionsFromTheViewerSettings) {
    Recorder r;
    struct Case {
        const char* key;
        const char* value;
        double smoothing;
        bool evenSpeed, trimIdle;
    };
    // Smoothing is an index into fixed strengths: "1" gives 0.1 s, 7 is beyond the end and gives
    // the 0.5 s of the top one, and text gives 0.0 instead of the default 0.25. For the two
    // switches "yes" and "no" change nothing, while "1" and "0" do.
    const Case cases[] = {
        {"flightSmoothing", "7", 0.5, false, true}, {"flightSmoothing", "abc", 0.0, false, true},
        {"flightSmoothing", "1", 0.1, false, true}, {"flightTrimIdle", "no", 0.1, false, true},
        {"flightTrimIdle", "0", 0.1, false, false}, {"flightEvenSpeed", "yes", 0.1, false, false},
        {"flightEvenSpeed", "1", 0.1, true, false},
    };
    EXPECT_EQ(timeline::readFlightOptions().smoothing, 0.25);
    for (const Case& c : cases) {
        storage::writeViewerSetting(c.key, c.value);
        const anim::FlightOptions o = timeline::readFlightOptions();
        EXPECT_EQ(o.smoothing, c.smoothing) << c.key << "=" << c.value;
        EXPECT_EQ(o.evenSpeed, c.evenSpeed) << c.key << "=" << c.value;
        EXPECT_EQ(o.trimIdle, c.trimIdle) << c.key << "=" << c.value;
    }
}

TEST(FlightRecorder, OptionCommandsWriteTheViewerSettings) {
    Recorder r;
    struct Case {
        int command, parameter;
        const char* key;
        const char* written;
    };
    // The smoothing index is clamped to 0 to 3, so 9 is written as "3" and -2 as "0". For the
    // switches it is parameter 2 that turns them off: after 4205 with 1, a 0 still reads back as
    // "1", and 2 gives "0".
    const Case cases[] = {
        {4203, 9, "flightSmoothing", "3"}, {4203, -2, "flightSmoothing", "0"}, {4203, 1, "flightSmoothing", "1"},
        {4204, 2, "flightEvenSpeed", "0"}, {4204, 1, "flightEvenSpeed", "1"}, {4205, 1, "flightTrimIdle", "1"},
        {4205, 0, "flightTrimIdle", "1"},  {4205, 2, "flightTrimIdle", "0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(timeline::animationPanelCommand(c.command, c.parameter), 2);
        // The fallback "?" matches no expected value, so a setting that was not written fails the
        // check.
        EXPECT_EQ(storage::readViewerSetting(c.key, "?"), c.written) << c.command << " " << c.parameter;
    }
}

}  // namespace
