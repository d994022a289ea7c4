/*
 * Tests a start gate that several processes can hold at once through a lock file in the runtime
 * folder. The fixture points XDG_RUNTIME_DIR at a new folder for each test, so a real session's
 * lock is not touched. Forked holders, synchronised over pipes, show how the gate behaves between
 * processes, while a fake clock fixes the logged hold time. The remaining tests cover release
 * during an exception and the ownership and mode of the folder.
 */
#include "app/process/process_clock.h"
#include "app/process/scene_statistics.h"
#include "app/process/start_gate.h"
#include "support/process_driver.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Points the runtime folder at a fresh test folder for the life of the fixture.
class StartGate : public ::testing::Test {
protected:
    void SetUp() override {
        runtime_ = test_support::freshFolder("runtime-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        // Copied at once, because the setenv below may invalidate the pointer that getenv
        // returned.
        if (old) saved_ = old;
        // Tells an unset variable from an empty one, so that TearDown restores exactly what was
        // there.
        hadOld_ = old != nullptr;
        setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    }
    void TearDown() override {
        // Drops a fake clock that a test installed, so that it does not reach the next test.
        process_clock::setForTests({});
        if (hadOld_) setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
        else unsetenv("XDG_RUNTIME_DIR");
    }
    std::string runtime_, saved_;
    bool hadOld_ = false;
};

// Another process that holds the gate until told to let go.
class HolderProcess {
public:
    // Returns once the child has the gate: the child writes a byte after holdStartGate, and the
    // parent blocks until it arrives. A test can therefore query the gate right after
    // construction.
    HolderProcess() {
        int ready[2];
        if (pipe(ready) != 0 || pipe(release_) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            int devnull = open("/dev/null", O_WRONLY);
            // The child's START GATE lines go to /dev/null and stay out of the test's own output.
            dup2(devnull, 1);
            holdStartGate("scene-launch");
            char c = 'h';
            (void)!write(ready[1], &c, 1);
            (void)!read(release_[0], &c, 1);
            releaseStartGate("first-frame");
            // _exit skips the exit handlers and the stdio buffers inherited from the test process,
            // which would otherwise run or be flushed a second time.
            _exit(0);
        }
        // With the parent's write end closed, a child that dies early ends the read below with end
        // of file instead of blocking it forever.
        close(ready[1]);
        char c;
        (void)!read(ready[0], &c, 1);
        close(ready[0]);
    }
    // SIGKILL leaves the child no chance to call releaseStartGate. Waiting for its end matters,
    // because the kernel has closed its descriptors by then and the gate can be queried.
    void kill() {
        ::kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    // Wakes the child from its read and waits for its exit, so the release is complete when this
    // returns.
    void letGo() {
        char c = 'r';
        (void)!write(release_[1], &c, 1);
        int status = 0;
        waitpid(pid_, &status, 0);
    }

private:
    int release_[2];
    pid_t pid_;
};

TEST_F(StartGate, IsSharedAcrossProcessesUntilTheLastHolderReleases) {
    EXPECT_FALSE(isStartGateHeld());
    HolderProcess first;
    EXPECT_TRUE(isStartGateHeld());
    // Taken while the first holder still has the gate, so the lock must be a shared one.
    HolderProcess second;
    first.letGo();
    EXPECT_TRUE(isStartGateHeld()) << "the second studio still starts";
    second.letGo();
    EXPECT_FALSE(isStartGateHeld());

    HolderProcess crashed;
    EXPECT_TRUE(isStartGateHeld());
    crashed.kill();
    EXPECT_FALSE(isStartGateHeld()) << "a holder that dies lets go with its descriptors";

    // The lock file stays in a folder that only this user can enter.
    struct stat st {};
    ASSERT_EQ(stat((runtime_ + "/halcyte").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(startGateLockFile(), runtime_ + "/halcyte/HalcyteViewerStarting.lock");
}

TEST_F(StartGate, LogsHoldAndReleaseOnceWithTheRoundedHeldTime) {
    // Static so that the captureless lambda below can read it. It keeps growing from case to case,
    // so the held time must be a difference, not the clock's value.
    static long long fakeNs = 0;
    process_clock::setForTests({[] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(fakeNs)); }, {}});
    struct Case {
        long long heldNs;
        const char* heldMs;
    };
    // Rounds to the nearest millisecond: 1,499,999 ns gives 1, 1,500,000 ns gives 2 and 2000.4 ms
    // gives 2000.
    const Case cases[] = {{0, "0"}, {1'499'999, "1"}, {1'500'000, "2"}, {2'000'400'000, "2000"}};
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        releaseStartGate("first-frame");  // not held: silent
        holdStartGate("session");
        EXPECT_TRUE(isStartGateHeld());
        holdStartGate("live-launch");  // held already: silent
        fakeNs += c.heldNs;
        releaseStartGate("first-frame");
        // The gate is already free, so this call logs nothing and the reason stays first-frame.
        releaseStartGate("session-ended");
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  std::string("START GATE held reason=session\nSTART GATE released reason=first-frame held_ms=") + c.heldMs + "\n");
        EXPECT_FALSE(isStartGateHeld());
    }
}

TEST_F(StartGate, SessionEndGuardReleasesTheGateAndClearsStatisticsOnException) {
    testing::internal::CaptureStdout();
    try {
        // Its destructor runs while the exception unwinds this block; it releases the gate with
        // the reason session-ended and removes the statistics provider.
        SessionEndGuard guard;
        holdStartGate("session");
        setSceneStatisticsProvider([] {
            SceneStatistics s;
            s.boundsMin = {-1, -2, 0};
            s.boundsMax = {1, 2, 3};
            return s;
        });
        std::array<float, 3> lo{}, hi{};
        EXPECT_TRUE(sceneBoundsFromStatistics(lo, hi));
        EXPECT_EQ(hi[2], 3.0f);
        throw std::runtime_error("scene failed");
    } catch (const std::runtime_error&) {
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("START GATE released reason=session-ended held_ms="), std::string::npos) << out;
    EXPECT_FALSE(isStartGateHeld());
    EXPECT_FALSE(hasSceneStatisticsProvider());
}

TEST_F(StartGate, RuntimeFolderIsOursAndClosedToOthers) {
    std::string folder = runtime_ + "/halcyte";
    ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
    // mkdir's mode is reduced by the umask, so the loose mode has to be set separately.
    chmod(folder.c_str(), 0777);
    testing::internal::CaptureStdout();
    holdStartGate("session");
    releaseStartGate("first-frame");
    EXPECT_NE(testing::internal::GetCapturedStdout(), "");
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "a folder of ours with a loose mode is tightened";

    // A folder that belongs to someone else is never used: nothing is held, and the process
    // says once that it runs without the lock.
    if (geteuid() == 0 && chown(folder.c_str(), 65534, 65534) == 0) {
        // Reached only when the folder could be given to another user, which takes root; other
        // runs end with the check above.
        testing::internal::CaptureStdout();
        holdStartGate("session");
        EXPECT_FALSE(isStartGateHeld());
        holdStartGate("session");
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "RUNTIME FOLDER refused without=start-gate-lock,studio-control-files reason=The runtime folder " +
                      folder + " belongs to another user.\n");
    }
}

}  // namespace
