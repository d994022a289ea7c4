// When card thumbnail batches start and stop: the scheduler's tick on an injected clock.

#include "ui/render/card_thumbnail_scheduler.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace card_thumbnails;

// A still studio with two cards waiting and a running batch or none.
struct Studio {
    // Drives decideCardThumbnailTick with made-up times in milliseconds and checks the action it
    // picks. Studio holds the inputs of one tick, while SchedulerState carries what must outlast
    // it, such as the last start, the last host edit and the running batch's scene path. The
    // decision starts no batch itself, so the tests play the caller: after a start they set
    // batchRunning and batchScenePath. The tables change one condition at a time, or two where one
    // outranks or cancels the other.
    TickInputs in;
    bool input = false, gate = false, off = false, exists = true, ended = false;
    std::size_t pending = 2;
    // The callbacks capture this and read the plain fields at call time, so a case can flip a flag
    // after construction. A copied Studio would still read the fields of the one it was copied
    // from, so pass it by reference.
    Studio() {
        in.sceneOpen = true;
        in.scenePath = "/work/Hall/scene.k4sc";
        in.fieldOfView = 50.0f;
        in.userInputActive = [this] { return input; };
        in.startGateHeld = [this] { return gate; };
        in.thumbnailsSwitchedOff = [this] { return off; };
        in.sceneFileExists = [this] { return exists; };
        in.childEnded = [this] { return ended; };
        in.pendingCards = [this] { return pending; };
    }
    // Turns a decision into text so that a table can compare action and reason together; the
    // reason is added only for a stop.
    std::string tick(SchedulerState& s, std::uint64_t now) {
        in.now = now;
        const TickDecision d = decideCardThumbnailTick(s, in);
        switch (d.action) {
        case TickAction::none: return "none";
        case TickAction::feed: return "feed";
        case TickAction::start: return "start";
        case TickAction::stop: return "stop " + std::string(d.reason);
        }
        return "?";
    }
};

TEST(CardThumbnailScheduler, StartsAfterThreeStillSecondsAndNoSoonerThanThirtyAfterTheLastStart) {
    SchedulerState s;
    Studio studio;
    EXPECT_EQ(studio.tick(s, 1000), "none");  // the first tick counts as a view change
    EXPECT_EQ(studio.tick(s, 3500), "none");
    // The view has been still since 1000, so 4000 is exactly 3 s and already enough, while 3500
    // was only 2.5 s.
    EXPECT_EQ(studio.tick(s, 4000), "start");
    s.batchScenePath = studio.in.scenePath;  // the caller's part of a start
    studio.in.batchRunning = true;
    EXPECT_EQ(studio.tick(s, 4500), "feed");
    studio.in.camera.azimuth += 0.1f;  // an orbit
    EXPECT_EQ(studio.tick(s, 5000), "stop view-changed");
    studio.in.batchRunning = false;
    EXPECT_EQ(studio.tick(s, 8000), "none");  // still for 3 s, but not 30 s since the last start
    // The last start was at 4000: 33500 is 29.5 s later and still too soon, 34000 is exactly 30 s
    // and starts.
    EXPECT_EQ(studio.tick(s, 33500), "none");
    EXPECT_EQ(studio.tick(s, 34000), "start");
    studio.in.batchRunning = true;
    studio.in.fieldOfView = 51.0f;  // the field of view alone is a view change
    EXPECT_EQ(studio.tick(s, 34500), "stop view-changed");
}

TEST(CardThumbnailScheduler, ARunningBatchStopsForTheFirstSignOfActivity) {
    const struct {
        const char* what;
        void (*change)(Studio&, SchedulerState&);
        const char* decision;
    } cases[] = {
        {"nothing", [](Studio&, SchedulerState&) {}, "feed"},
        {"no scene", [](Studio& t, SchedulerState&) { t.in.sceneOpen = false; }, "stop no-scene"},
        {"a final render", [](Studio& t, SchedulerState&) { t.in.busy = true; }, "stop hq-render"},
        {"a host edit", [](Studio&, SchedulerState& s) { s.lastLiveEdit = 50000; }, "stop live-edit"},
        {"a host edit, live quiet off",
         [](Studio&, SchedulerState& s) {
             // The edit is 10 s old at the tick of 60000, recent enough to stop a batch; with
             // liveQuiet off its age no longer matters.
             s.lastLiveEdit = 50000;
             s.liveQuiet = false;
         },
         "feed"},
        {"input", [](Studio& t, SchedulerState&) { t.input = true; }, "stop input"},
        {"input in another scene",
         [](Studio& t, SchedulerState&) {
             // Both input and a changed path are present, and the expected reason shows that the
             // scene check comes before the input check.
             t.input = true;
             t.in.scenePath = "/work/Other/scene.k4sc";
         },
         "stop scene-changed"},
        {"another scene", [](Studio& t, SchedulerState&) { t.in.scenePath = "/work/Other/scene.k4sc"; }, "stop scene-changed"},
        {"the same scene with backslashes",
         [](Studio& t, SchedulerState&) { t.in.scenePath = "\\work\\Hall\\scene.k4sc"; }, "feed"},
        {"the child ended", [](Studio& t, SchedulerState&) { t.ended = true; }, "stop child-exited"},
        {"switched off", [](Studio& t, SchedulerState&) { t.off = true; }, "feed"},
    };
    // The last row shows that the off switch does not stop a batch that is already running; it
    // only keeps a new one from starting.
    for (const auto& c : cases) {
        SchedulerState s;
        Studio studio;
        // This tick uses up the view change that a first tick counts as. Without it the tick at
        // 60000 would see a new view and stop the batch in every row that expects "feed".
        studio.tick(s, 1000);
        s.batchScenePath = "/work/Hall/scene.k4sc";
        studio.in.batchRunning = true;
        c.change(studio, s);
        EXPECT_EQ(studio.tick(s, 60000), c.decision) << c.what;
    }
}

TEST(CardThumbnailScheduler, NoBatchStartsWhileAnythingHoldsItBack) {
    const struct {
        const char* what;
        void (*change)(Studio&, SchedulerState&);
        bool starts;
    } cases[] = {
        {"nothing", [](Studio&, SchedulerState&) {}, true},
        {"input", [](Studio& t, SchedulerState&) { t.input = true; }, false},
        {"a render", [](Studio& t, SchedulerState&) { t.in.busy = true; }, false},
        {"a starting studio", [](Studio& t, SchedulerState&) { t.gate = true; }, false},
        {"a starting studio, not waited for",
         [](Studio& t, SchedulerState& s) {
             t.gate = true;
             s.waitForStartingStudio = false;
         },
         true},
        {"no card waits", [](Studio& t, SchedulerState&) { t.pending = 0; }, false},
        {"no scene file path", [](Studio& t, SchedulerState&) { t.in.scenePath.clear(); }, false},
        {"switched off", [](Studio& t, SchedulerState&) { t.off = true; }, false},
        {"the scene file is gone", [](Studio& t, SchedulerState&) { t.exists = false; }, false},
        {"a host edit 19 s ago", [](Studio&, SchedulerState& s) { s.lastLiveEdit = 41000; }, false},
        {"a host edit 20 s ago", [](Studio&, SchedulerState& s) { s.lastLiveEdit = 40000; }, true},
        {"Live Link on, scene opened 19 s ago", [](Studio& t, SchedulerState& s) {
             // With Live Link on, opening a scene holds batches back for 20 s just as a host edit
             // does: 60000 - 41000 is 19 s and waits, 60000 - 40000 is 20 s and starts.
             t.in.liveLinkOn = true;
             s.lastScenePathChange = 41000;
         }, false},
        {"Live Link on, scene opened 20 s ago", [](Studio& t, SchedulerState& s) {
             t.in.liveLinkOn = true;
             s.lastScenePathChange = 40000;
         }, true},
        {"a start 29 s ago", [](Studio&, SchedulerState& s) { s.lastStartAttempt = 31000; }, false},
    };
    for (const auto& c : cases) {
        SchedulerState s;
        Studio studio;
        studio.tick(s, 1000);  // remembers the view and the scene path
        c.change(studio, s);
        EXPECT_EQ(studio.tick(s, 60000), c.starts ? "start" : "none") << c.what;
        // A start records its own time in lastStartAttempt, from which the 30 s spacing is
        // counted.
        EXPECT_EQ(s.lastStartAttempt, c.starts ? 60000u : s.lastStartAttempt) << c.what;
    }
}

TEST(CardThumbnailScheduler, SwitchValues) {
    const struct {
        const char* value;
        std::size_t max;
        bool off;
    } cases[] = {{nullptr, 7, false}, {"", 7, false}, {"0", 7, true}, {"0000000", 7, true}, {"00000000", 7, false},
                 {"000", 3, true},    {"0000", 3, false}, {"1", 7, false}, {"off", 3, false}};
    // Only a run of zeros no longer than max means off: seven zeros do with a max of 7, eight do
    // not. Unset and empty values leave thumbnails on. The message replaces a null value because
    // streaming a null char pointer is undefined.
    for (const auto& c : cases) EXPECT_EQ(switchValueOff(c.value, c.max), c.off) << (c.value ? c.value : "(unset)");
}

}  // namespace
