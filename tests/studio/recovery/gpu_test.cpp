// The studio's decisions after a lost GPU device, with the clock, the device probe, the
// choice box and the process end injected: reopen, reopen in safe mode, give up and restart.
#include "studio/recovery/gpu.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "denoise/viewport_denoiser_choice.h"
#include "studio/session/open_failure.h"
#include "gpu/device_recovery.h"
#include "studio/session/inputs.h"
#include "support/log_capture.h"
#include "support/process_driver.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct ProcessEnded {
    int code;
};

class GpuRecovery : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = test_support::freshFolder("gpu-recovery");
        ::setenv("HALCYTE_CACHE_DIR", (home_ + "/cache").c_str(), 1);
        resetViewportDenoiserChoiceForTests();
        studioRecovery() = StudioRecovery{};
        recoveryHooks() = RecoveryHooks{};
        recoveryHooks().clock = [this] { return clock_; };
        recoveryHooks().probe = [](double) { return 0; };
        recoveryHooks().endProcess = [](int code) { throw ProcessEnded{code}; };
        // A restart starts this test program again, running no test.
        studioRecovery().arguments = {HALCYTE_TEST_BINARY_DIR "/../../bin/test_studio",
                                      "--gtest_filter=NoSuchTest"};
        project_.scenePath = "/scenes/hall/scene.pgr";
        project_.camera.azimuth = 0.25f;
    }
    void TearDown() override {
        resetViewportDenoiserChoiceForTests();
        recoveryHooks() = RecoveryHooks{};
        ::unsetenv("HALCYTE_CACHE_DIR");
    }

    std::string home_;
    Clock::time_point clock_ = Clock::now();
    StudioProject project_;
};

}  // namespace

TEST_F(GpuRecovery, ThreeReopensInTenMinutesTheSecondInSafeModeThenARestart) {
    std::optional<StudioProject> current = project_;
    struct Step {
        int minutes;        // since the previous loss
        bool reopened;
        bool safeModeAfter;
        std::string err;    // start of the decision line
    };
    const std::vector<Step> steps = {
        {0, true, false, "GPU RECOVERY reopening reason=DEVICE_REMOVED attempt=1 error=lost"},
        {3, true, true, "GPU RECOVERY reopening reason=DEVICE_REMOVED attempt=2 error=lost"},
        {3, true, true, "GPU RECOVERY reopening reason=DEVICE_REMOVED attempt=3 error=lost"},
        {4, false, true, "GPU RECOVERY cannot continue in this process (3 recoveries in 10 minutes): lost"},
    };
    studioRecovery().liveCapture = true;  // no restart from this test
    for (const Step& s : steps) {
        SCOPED_TRACE(s.err);
        clock_ += std::chrono::minutes(s.minutes);
        testing::internal::CaptureStderr();
        EXPECT_EQ(recoverFromDeviceLoss("lost", true, current), s.reopened);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.rfind(s.err, 0), 0u) << err;
        EXPECT_EQ(gpuSafeModeOn(), s.safeModeAfter);
        if (s.reopened) {
            ASSERT_TRUE(studioRecovery().next);
            EXPECT_EQ(studioRecovery().next->project->camera.azimuth, 0.25f);
        }
    }
    EXPECT_TRUE(studioRecovery().lost);
    // The oldest loss is more than ten minutes old now: one more reopen is allowed.
    clock_ += std::chrono::seconds(1);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(recoverFromDeviceLoss("lost", true, current));
    testing::internal::GetCapturedStderr();
}

TEST_F(GpuRecovery, ALossWithNoSceneGivesUpAndAnUnrelatedErrorIsLeftAlone) {
    std::optional<StudioProject> none;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(recoverFromDeviceLoss("GPU work GPU removed", true, none));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "GPU RECOVERY gave up (no scene to reopen): GPU work GPU removed\n");
    studioRecovery() = StudioRecovery{};
    std::optional<StudioProject> current = project_;
    EXPECT_FALSE(recoverFromDeviceLoss("Scene file not found", false, current));
    EXPECT_FALSE(studioRecovery().lost);
}

// A restart writes the project and the handoff record for the child, records itself and ends
// the process with 75; with two restarts in ten minutes the user is asked first.
TEST_F(GpuRecovery, ARestartHandsOverAndEndsWith75AndAThirdOneAsksFirst) {
    test_support::LogCapture log;
    GpuRecoveryState state;
    state.project = project_;
    state.journal = R"({"transforms":[]})";
    int code = 0;
    try {
        relaunchAfterDeviceLoss(state, "3 recoveries in 10 minutes");
    } catch (const ProcessEnded& ended) {
        code = ended.code;
    }
    EXPECT_EQ(code, 75);
    const std::string pid = std::to_string(::getpid());
    const fs::path handoff = gpu::recoveryFolder() / ("gpu-relaunch-" + pid + ".handoff");
    const std::optional<gpu::RecoverySnapshot> record = gpu::readRecoverySnapshot(handoff);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->snapshot, gpu::recoveryFolder() / ("gpu-relaunch-" + pid + ".pstudio"));
    EXPECT_TRUE(gpu::isRelaunchHandoffFile(record->snapshot));
    EXPECT_TRUE(fs::exists(record->snapshot));
    // The live-edit journal goes beside the project for the child to replay.
    EXPECT_EQ(record->journal, gpu::recoveryFolder() / ("gpu-relaunch-" + pid + ".live.json"));
    std::ifstream journal(record->journal, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(journal)), {}), state.journal);
    EXPECT_EQ(record->reason, "DEVICE_REMOVED");
    EXPECT_EQ(record->attempt, 1);
    EXPECT_EQ(log.last("GPU RELAUNCH needed"), "GPU RELAUNCH needed why=3 recoveries in 10 minutes recent=0");
    EXPECT_TRUE(log.last("GPU RELAUNCH child_pid=").ends_with(" attempt=1 safe_mode=0 exit_code=75"))
        << log.last("GPU RELAUNCH child_pid=");

    // Two restarts in the last ten minutes: "Close" ends without a third.
    gpu::appendRelaunchHistory();
    std::string asked;
    recoveryHooks().choice = [&](const std::string& text) {
        asked = text;
        return 7;
    };
    EXPECT_FALSE(relaunchAfterDeviceLoss(state, "3 recoveries in 10 minutes"));
    EXPECT_TRUE(asked.starts_with("The graphics driver keeps resetting")) << asked;
    EXPECT_EQ(log.last("GPU RELAUNCH limit reached"), "GPU RELAUNCH limit reached answer=close");
    int children = 0;
    for (const std::string& line : log.lines()) children += line.starts_with("GPU RELAUNCH child_pid=") ? 1 : 0;
    EXPECT_EQ(children, 1) << "no second child";
    EXPECT_EQ(gpu::readRelaunchHistory().size(), 2u);

    // Without a display nobody could answer the box: no restart, and no box waits.
    recoveryHooks().choice = nullptr;
    setErrorDialogsSuppressed(true);
    log.clear();
    EXPECT_FALSE(relaunchAfterDeviceLoss(state, "3 recoveries in 10 minutes"));
    setErrorDialogsSuppressed(false);
    EXPECT_EQ(log.last("GPU RELAUNCH limit reached"), "GPU RELAUNCH limit reached answer=close");
}
