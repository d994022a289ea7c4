// A scene that fails inside its session: the studio mode goes back to the previous project
// or to the empty studio and tells the user, and a run nobody can answer gets no box.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "gpu/device_lost.h"
#include "headless_session.h"
#include "interior_scene.h"
#include "platform/wl/backend.h"
#include "platform/wl/message_queue.h"
#include "renderer/renderer.h"
#include "scene/asset.h"
#include "studio/session/background_release.h"
#include "studio/recovery/gpu.h"
#include "studio/session/open_failure.h"
#include "studio/session/inputs.h"
#include "studio/session/loop.h"
#include "studio/session/shell.h"
#include "studio/viewport/switch_fade.h"
#include "support/log_capture.h"
#include "support/process_driver.h"
#include "support/scene_writer.h"
#include "recording_shell.h"

namespace fs = std::filesystem;

namespace {

// The shell, dialog suppression, recovery state, session hooks and kept fade frame are reached
// through free functions and outlive a single test. SetUp therefore puts each into a known state,
// and a test changes only what it is about.
class OpenFailure : public ::testing::Test {
protected:
    void SetUp() override {
        wl::useHeadlessBackend();
        auto shell = std::make_unique<RecordingShell>();
        // The raw pointer is taken before the move, since the unique_ptr is empty afterwards. It
        // lets tests read the recorded boxes while the installed shell is owned elsewhere.
        shell_ = shell.get();
        installStudioShell(std::move(shell));
        setErrorDialogsSuppressed(false);
        studioRecovery() = StudioRecovery{};
        sessionHooks() = SessionHooks{};
        switch_fade::releaseKeptFrame();
    }
    // Tests leave settings behind, such as the suppression switched on by the last row of the
    // first test, so they are undone here as well as in SetUp.
    void TearDown() override {
        setErrorDialogsSuppressed(false);
        studioRecovery() = StudioRecovery{};
        finishHeadlessSession();
    }
    // Matches a whole line, so extra text before or after the message counts as not logged.
    bool logged(const std::string& line) const {
        for (const auto& l : log_.lines())
            if (l == line) return true;
        return false;
    }

    test_support::LogCapture log_;
    RecordingShell* shell_ = nullptr;
};

StudioProject projectOf(const fs::path& scene) {
    StudioProject p;
    p.scenePath = scene;
    return p;
}

}  // namespace

TEST_F(OpenFailure, WhereTheStudioGoesAndWhatTheUserReads) {
    struct Case {
        const char* name;
        bool previous, fallback, suppressed;
        bool handled;
        const char* current;  // the project the studio opens next ("" none)
        const char* line;     // on both streams
        const char* box;      // caption|text ("" no box)
    };
    // A previous project wins over the empty studio whether or not the fallback is allowed. With
    // neither, the call returns false, leaves the failed project in place and reports nothing.
    // Suppression removes only the box: the last row still expects its line on stderr and in the
    // log.
    const Case cases[] = {
        {"a switch restores the project before it", true, true, false, true, "/before/scene.pgr",
         "SCENE SWITCH FAILED, restoring previous project: boom", "Scene failed; restoring previous project: boom"},
        {"also where the empty studio is no way out", true, false, false, true, "/before/scene.pgr",
         "SCENE SWITCH FAILED, restoring previous project: boom", "Scene failed; restoring previous project: boom"},
        {"a first scene goes to the empty studio", false, true, false, true, "",
         "SCENE FAILED, returning to the empty studio: boom", "Open scene: Halcyte could not open the scene:\n\nboom"},
        {"nothing to fall back to", false, false, false, false, "/failed/scene.pgr", "", ""},
        {"a run without a display only logs", false, true, true, true, "",
         "SCENE FAILED, returning to the empty studio: boom", ""},
    };
    // All rows share one fixture, so the log and the recorded boxes are emptied first; otherwise a
    // row would also see the messages of the row before it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log_.clear();
        shell_->errors.clear();
        setErrorDialogsSuppressed(c.suppressed);
        SessionInputs in;
        in.emptyStudioFallback = c.fallback;
        // Starts as true in each row so that the check at the end can tell a cleared flag from an
        // untouched one.
        in.sceneSwitch = true;
        in.prefetchedScene = Asset::makeEmpty(2);
        if (c.previous) in.lastSessionProject = projectOf("/before/scene.pgr");
        std::optional<StudioProject> current = projectOf("/failed/scene.pgr");
        testing::internal::CaptureStderr();
        EXPECT_EQ(handleSceneOpenFailure("boom", in, current), c.handled);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(current ? current->scenePath.string() : "", c.current);
        // Holds for the unhandled row too: the prefetched scene and the last project are consumed
        // even when there is nowhere to go.
        EXPECT_FALSE(in.prefetchedScene) << "the scene read ahead is dropped";
        EXPECT_FALSE(in.lastSessionProject);
        if (*c.line) {
            EXPECT_EQ(err, std::string(c.line) + "\n");
            EXPECT_TRUE(logged(c.line));
        } else {
            EXPECT_EQ(err, "");
            EXPECT_TRUE(log_.lines().empty());
        }
        // Comparing the whole vector also catches a second box, or one shown when none is due.
        EXPECT_EQ(shell_->errors, *c.box ? std::vector<std::string>{c.box} : std::vector<std::string>{});
        // For the first-scene row this gives false || !true, so the flag must be cleared; a
        // restored project and an unhandled failure both leave it set.
        EXPECT_EQ(in.sceneSwitch, c.previous || !c.handled) << "the empty studio is no switch";
    }
}

TEST_F(OpenFailure, AnUnrecoveredDeviceLossIsToldWithTheDevicesText) {
    const std::string text = gpu::deviceLostMessage(0x887A0006u);
    struct Case {
        bool fallback;
        bool handled;
    };
    for (const Case c : {Case{true, true}, Case{false, false}}) {
        // Set again in each round, because the handled round clears it.
        studioRecovery().lost = true;
        // The constant is too large for a signed 32-bit value. The cast keeps its bits, so the
        // stored reason stands for the same code that produced the expected text.
        studioRecovery().lostReason = static_cast<std::int32_t>(0x887A0006u);
        SessionInputs in;
        in.emptyStudioFallback = c.fallback;
        std::optional<StudioProject> current;
        testing::internal::CaptureStderr();
        if (c.handled) {
            // The exception says "device gone", but neither round expects those words: a recorded
            // loss replaces the exception's text, in the box when handled and in the rethrown
            // error when not.
            EXPECT_TRUE(reopenAfterSessionFailure(std::runtime_error("device gone"), in, current));
            EXPECT_FALSE(studioRecovery().lost) << "the next failure is its own";
            ASSERT_EQ(shell_->errors.size(), 1u);
            EXPECT_EQ(shell_->errors[0], "Open scene: Halcyte could not open the scene:\n\n" + text);
        } else {
            try {
                reopenAfterSessionFailure(std::runtime_error("device gone"), in, current);
                ADD_FAILURE() << "no throw";
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(e.what(), text);
            }
        }
        // Google Test allows one stderr capture at a time, so each round has to end its own before
        // the next begins.
        testing::internal::GetCapturedStderr();
    }
}

// A switched-to scene that fails inside its session (an instance names a mesh the scene
// lacks): the studio mode restores the project it switched from, and that one opens.
TEST_F(OpenFailure, ASceneThatFailsInItsSessionReopensThePreviousProject) {
    const fs::path folder = test_support::freshFolder("open-failure-scene");
    scene_writer::Scene broken = scene_writer::makeCubeScene();
    broken.instances[1].mesh = 7;
    scene_writer::writeScene(folder, broken);
    // argv needs writable characters, hence a named string whose buffer stays alive for both
    // sessions, and a closing null pointer as in main.
    std::string program = HALCYTE_BIN;
    char* argv[2] = {program.data(), nullptr};
    SessionInputs in;
    in.argc = 1;
    in.argv = argv;
    in.offline = true;
    in.suppressExitWatchdog = true;
    // Canonical form, because the restored path is compared below and also searched for in the
    // log.
    in.lastSessionProject = projectOf(fs::canonical(kInteriorScene));
    // These hooks stand in for window focus and input. The wait returns at once, so an idle
    // session cannot block the test, and the frame limit ends the session that does open.
    sessionHooks().focused = [] { return true; };
    sessionHooks().inputQueued = [] { return false; };
    sessionHooks().waitForInput = [](double) { return false; };
    sessionHooks().stopAfterFrames = 2;

    std::optional<StudioProject> current = projectOf(folder / "scene.pgr");
    testing::internal::CaptureStderr();
    try {
        studioSession(in, *current);
        FAIL() << "the broken scene opened";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Invalid instance (scene.pgr)");
        EXPECT_TRUE(reopenAfterSessionFailure(e, in, current));
    }
    const std::string err = testing::internal::GetCapturedStderr();
    // A substring search, since a real session may write other lines to stderr; the direct calls
    // in the first test can compare the stream exactly.
    EXPECT_NE(err.find("SCENE SWITCH FAILED, restoring previous project: Invalid instance (scene.pgr)"), std::string::npos);
    // Stops the test here if no project was restored, as the lines below dereference the optional.
    ASSERT_TRUE(current);
    EXPECT_EQ(current->scenePath, fs::canonical(kInteriorScene));
    ASSERT_EQ(shell_->errors.size(), 1u);
    EXPECT_EQ(shell_->errors[0], "Scene failed; restoring previous project: Invalid instance (scene.pgr)");

    // Emptied so that a first-frame line found below can only come from the reopened session,
    // which runs on the same inputs the failure handling has just changed.
    log_.clear();
    EXPECT_FALSE(studioSession(in, *current));
    bool firstFrame = false;
    for (const auto& l : log_.lines()) firstFrame = firstFrame || l.starts_with("FIRST FRAME scene=" + current->scenePath.string());
    EXPECT_TRUE(firstFrame);
}

// A scene a progressive switch could not open: the project before it comes back, the
// renderer built for the failed scene is not adopted, and the load that announced the scene
// does not switch to it again.
TEST_F(OpenFailure, AFailedProgressiveSwitchForgetsItsRenderer) {
    SessionInputs in;
    in.progressiveArrival = 1;
    in.lastSessionProject = projectOf("/preview/scene.pgr");
    std::optional<StudioProject> current = projectOf("/complete/scene.pgr");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(handleSceneOpenFailure("Out of video memory", in, current));
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(current);
    EXPECT_EQ(current->scenePath, "/preview/scene.pgr");
    // Zero is what keeps a handed-over renderer from being adopted: the next test shows a session
    // with arrival 0 releasing it.
    EXPECT_EQ(in.progressiveArrival, 0);
    // This is the path current held before the call. It has to be saved before current is
    // overwritten with the preview project.
    EXPECT_EQ(in.failedProgressiveScene, "/complete/scene.pgr");
    EXPECT_EQ(in.failedProgressiveText, "Out of video memory");

    // Any other failed scene is no progressive switch.
    SessionInputs plain;
    plain.lastSessionProject = projectOf("/before/scene.pgr");
    current = projectOf("/failed/scene.pgr");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(handleSceneOpenFailure("boom", plain, current));
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(plain.failedProgressiveScene.empty());
}

// A renderer handed over by a progressive switch is adopted only by the session that continues
// that switch, and not by one that reopens a scene after a device loss; otherwise it is
// released beside the new session, which builds its own.
TEST_F(OpenFailure, OnlyTheSwitchedSessionAdoptsTheHandedOverRenderer) {
    struct Case {
        const char* name;
        int arrival;
        bool recovering;
        bool adopted;
    };
    // Adoption needs both a non-zero arrival and no recovery, so the last two rows each break one
    // condition.
    const Case cases[] = {
        {"the switch's own session", 1, false, true},
        {"a session the switch did not lead to", 0, false, false},
        {"a session reopening after a device loss", 1, true, false},
    };
    HeadlessSessionArgs args;
    const fs::path scene = fs::canonical(kInteriorScene);
    const Asset asset(scene);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionInputs in;
        prepareHeadlessSession(in, args);
        sessionHooks().stopAfterFrames = 2;
        // Built anew for each row, because the session empties this pointer whether it adopts the
        // renderer or releases it.
        in.prebuiltRenderer.reset(new Renderer(0, asset, fs::path(HALCYTE_BIN).parent_path() / "kernels" / "ray.dxil", 48, 27));
        in.progressiveArrival = c.arrival;
        if (c.recovering) in.recovery = GpuRecoveryState();
        log_.clear();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(studioSession(in, projectOf(scene)));
        testing::internal::GetCapturedStderr();
        // The unused renderer is released in the background, so its log line may come late.
        // Joining first makes the count below dependable.
        joinBackgroundReleases();
        EXPECT_EQ(log_.count("FL2 RELEASED unused final renderer "), c.adopted ? 0u : 1u);
        // Follows the arrival alone: the recovery row expects this line and a released renderer
        // together.
        EXPECT_EQ(log_.count("PROGRESSIVE FINAL scene=" + scene.string()), c.arrival ? 1u : 0u);
        EXPECT_EQ(log_.count("FIRST FRAME scene=" + scene.string()), 1u);
        EXPECT_FALSE(in.prebuiltRenderer);
    }
}
