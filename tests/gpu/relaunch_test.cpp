// The restart after a device loss: this test binary starts itself again as the restarted
// process, which takes its relaunch record and reports what it received.
#include "gpu/device_recovery.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/wait.h>

#include "app/process/switches.h"
#include "gpu/child_environment.h"
#include "support/process_driver.h"

namespace fs = std::filesystem;

// Runs only in the restarted process.
TEST(Relaunch, RestartedSide) {
    const char* marker = std::getenv("HALCYTE_GPU_RELAUNCH");
    if (!marker) GTEST_SKIP() << "runs in the restarted process only";
    const auto record = gpu::takeRelaunchRecord();
    ASSERT_TRUE(record);
    EXPECT_FALSE(gpu::takeRelaunchRecord());  // taken once
    const char* pin = std::getenv("HALCYTE_GPU");
    std::ofstream(record->journal) << "reason=" << record->reason << " attempt=" << record->attempt
                                   << " deleted=" << !fs::exists(marker) << " gpu=" << (pin ? pin : "-");
}

TEST(Relaunch, TheRestartedProcessGetsItsRecordAndTheGpuPinThroughItsEnvironment) {
    if (std::getenv("HALCYTE_GPU_RELAUNCH")) GTEST_SKIP() << "the restarted side";
    const std::string home = test_support::freshFolder("relaunch-home");
    ::setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    switches::resetForTests();  // read again: an earlier test may have captured another cache home
    fs::create_directories(gpu::recoveryFolder());
    gpu::RecoverySnapshot record;
    record.snapshot = home + "/snapshot.pstudio";
    record.journal = home + "/report.txt";
    record.reason = "device hung";
    record.attempt = 2;
    const fs::path marker = gpu::recoveryFolder() / "relaunch-1.txt";
    ASSERT_TRUE(gpu::writeRecoverySnapshot(marker, record));
    gpu::setChildEnvironmentVariable("HALCYTE_GPU", "luid:00000000-00005347");

    std::string error;
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const gpu::RelaunchResult started =
        gpu::relaunchProcess(marker, {self, "--gtest_filter=Relaunch.RestartedSide"}, &error);
    ASSERT_TRUE(started.started) << error;
    EXPECT_TRUE(gpu::waitForProcessExit(started.processId, 30000));
    int status = 0;
    ASSERT_EQ(::waitpid(static_cast<pid_t>(started.processId), &status, 0), static_cast<pid_t>(started.processId));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::ifstream in(home + "/report.txt");
    std::string report((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(report, "reason=device hung attempt=2 deleted=1 gpu=luid:00000000-00005347");
    // This process's own environment never changed.
    EXPECT_EQ(std::getenv("HALCYTE_GPU_RELAUNCH"), nullptr);
    EXPECT_EQ(std::getenv("HALCYTE_GPU"), nullptr);
}
