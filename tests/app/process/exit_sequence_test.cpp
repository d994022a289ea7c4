/*
 * Drives the exit sequence inside forked children, because it ends the process, and compares exit
 * codes and log output in the parent. A fake clock built on a global nanosecond counter makes the
 * logged milliseconds exact, and its fake sleep turns the watchdog's waits into log lines.
 * Environment variables are set first, then the switch cache is reset, then the watchdog starts.
 * The last test stays in the test process and checks how an integer is read from the environment.
 */
#include "app/process/exit_sequence.h"
#include "app/process/log_stream.h"
#include "app/process/process_clock.h"
#include "app/process/switches.h"
#include "storage/process_temp_folder.h"
#include "support/forked_child.h"
#include "support/process_driver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Fake time in nanoseconds, moved by hand; the logged ms values are differences from the moment
// the exit began, so the start value does not show.
std::atomic<long long> g_fakeNs{1'000'000'000};
// Handshake between the child's main thread and the watchdog's fake sleep, which spins until this
// becomes true.
std::atomic<bool> g_stepHangs{false};
// Counts the 50 ms waits for the installer; the third clears the installing flag, which gives
// exactly three SLEEP 50 lines.
std::atomic<int> g_installSleeps{0};

void useFakeClock(bool fakeSleep) {
    process_clock::Clock clock;
    clock.now = [] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(g_fakeNs.load())); };
    if (fakeSleep) {
        clock.sleep = [](std::chrono::milliseconds d) {
            // The watchdog's own wait ends only once the step hangs.
            if (d != 50ms)
                while (!g_stepHangs.load()) std::this_thread::yield();
            log_stream::writeLine("SLEEP " + std::to_string(d.count()));
            // The installer finishes during the third wait.
            if (d == 50ms && ++g_installSleeps == 3) setInstallingUpdateAtExit(false);
        };
    }
    process_clock::setForTests(clock);
}

// Replaces the stop hook with a log line, so its place among the steps shows in the compared
// output.
void recordControlServerStops() {
    setControlServerStop([] { log_stream::writeLine("HOOK stop control server"); });
}

TEST(ExitSequence, LogsEachStepAfterTheExitBeganAndEndsWithCodeZero) {
    const std::string cache = test_support::freshFolder("exit-cache");
    const std::string tempFile = test_support::freshFolder("exit-temp") + "/folder.txt";
    auto r = test_support::runForked([&] {
        unsetenv("HALCYTE_EXIT_WATCHDOG_MS");
        setenv("XDG_CACHE_HOME", cache.c_str(), 1);
        switches::resetForTests();
        std::filesystem::path temp = storage::createProcessTempFolder();
        std::ofstream(tempFile) << temp.string();
        // A distinct exit code, so that the parent's check for a vanished folder cannot pass
        // because the folder was never created.
        if (!std::filesystem::is_directory(temp)) return 3;
        useFakeClock(false);
        recordControlServerStops();
        exitStep("session-released");  // before the exit began: silent
        startExitWatchdog();
        // 12.7 ms is logged as ms=12 and the later 1012.7 ms as ms=1012: fractions are cut off,
        // not rounded.
        g_fakeNs += 12'700'000;
        exitStep("loop-ended");
        startExitWatchdog();  // once per process
        g_fakeNs += 1'000'000'000;
        exitStep("return");
        endProcessNow("normal");
        return 0;
    });
    EXPECT_EQ(r.exitCode, 0);
    // The hook appears twice, once when the exit begins and once after EXIT END; the second
    // startExitWatchdog adds no line.
    EXPECT_EQ(r.out,
              "EXIT STEP session-end ms=0 watchdog_ms=0\n"
              "HOOK stop control server\n"
              "EXIT STEP loop-ended ms=12\n"
              "EXIT STEP return ms=1012\n"
              "EXIT END normal ms=1012\n"
              "HOOK stop control server\n");

    // The path comes through a file because the child's memory is gone and its stdout is compared
    // as a whole.
    std::ifstream in(tempFile);
    std::string temp;
    std::getline(in, temp);
    EXPECT_NE(temp, "");
    EXPECT_FALSE(std::filesystem::exists(temp)) << "the process's temp folder is released at the end";
}

TEST(ExitSequence, WatchdogEndsAHungStepWithAFailureCode) {
    // With a test clock: the watchdog waits out a running update installer first.
    auto injected = test_support::runForked([] {
        setenv("HALCYTE_EXIT_WATCHDOG_MS", "250", 1);
        switches::resetForTests();
        useFakeClock(true);
        recordControlServerStops();
        setInstallingUpdateAtExit(true);
        startExitWatchdog();
        exitStep("dlss-released");
        // Time has to move before g_stepHangs is set: the waiting watchdog goes on as soon as it
        // sees the flag and then logs the elapsed 250 ms.
        g_fakeNs += 250'000'000;
        g_stepHangs = true;
        // pause returns after a handled signal, hence the loop; the child can end here only
        // through the watchdog.
        for (;;) pause();
        return 0;
    });
    EXPECT_EQ(injected.exitCode, kHungExitCode);
    EXPECT_EQ(injected.out,
              "EXIT STEP session-end ms=0 watchdog_ms=250\n"
              "HOOK stop control server\n"
              "EXIT STEP dlss-released ms=0\n"
              "SLEEP 250\n"
              "SLEEP 50\n"
              "SLEEP 50\n"
              "SLEEP 50\n"
              "EXIT WATCHDOG still at step dlss-released after 250 ms; ending the process\n"
              "EXIT END watchdog ms=250\n"
              "HOOK stop control server\n");

    // With the real clock and a one-millisecond watchdog.
    auto real = test_support::runForked([] {
        setenv("HALCYTE_EXIT_WATCHDOG_MS", "1", 1);
        switches::resetForTests();
        startExitWatchdog();  // and hangs in its first step
        for (;;) pause();
        return 0;
    });
    EXPECT_EQ(real.exitCode, kHungExitCode);
    // The elapsed time after "ms=" depends on the real clock, so the match stops before it.
    EXPECT_NE(real.out.find("EXIT WATCHDOG still at step session-end after 1 ms; ending the process\nEXIT END watchdog ms="),
              std::string::npos)
        << real.out;
}

TEST(ExitSequence, EnvIntegerReadsALeadingDecimalNumber) {
    struct Case {
        const char* value;  // null: unset
        long long expected;
    };
    // Unset and empty give the fallback 42, but text without a leading number gives 0, and "30s"
    // gives 30.
    const Case cases[] = {
        {nullptr, 42}, {"", 42}, {"1500", 1500}, {"  -20", -20}, {"+7", 7}, {"30s", 30}, {"abc", 0}, {"0", 0},
    };
    for (const auto& c : cases) {
        if (c.value) setenv("HALCYTE_TEST_ENV_INTEGER", c.value, 1);
        else unsetenv("HALCYTE_TEST_ENV_INTEGER");
        switches::resetForTests();
        long long v = envInteger("HALCYTE_TEST_ENV_INTEGER", 42);
        EXPECT_EQ(v, c.expected) << (c.value ? c.value : "(unset)");
    }
    unsetenv("HALCYTE_TEST_ENV_INTEGER");
    switches::resetForTests();
}

}  // namespace
