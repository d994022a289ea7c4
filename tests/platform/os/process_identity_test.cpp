#include "platform/os/file_time.h"
#include "platform/os/process_identity.h"
#include "support/live_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>
#include <utility>
#include <sys/wait.h>
#include <unistd.h>

using os_process::ProcessState;

TEST(ProcessIdentity, StartTimeIdentifiesAProcessUntilItExits) {
    test_support::LiveProcess child("/bin/sleep", {"60"});
    const auto pid = static_cast<std::uint32_t>(child.pid());
    EXPECT_EQ(os_process::processState(pid), ProcessState::Running);

    const auto started = os_process::processStartFileTime(pid);
    ASSERT_TRUE(started);
    EXPECT_EQ(os_process::processStartFileTime(pid), started);  // the same on every read
    const auto self = os_process::processStartFileTime(static_cast<std::uint32_t>(::getpid()));
    ASSERT_TRUE(self);
    EXPECT_LE(*self, *started);
    // Within a minute of now, on the 1601 scale (clock ticks of 10 ms allowed for).
    const std::uint64_t now = os_time::fileTimeNow();
    EXPECT_LE(*started, now + 100000);
    EXPECT_GE(*started, now - 60 * os_time::kFileTimeUnitsPerSecond);

    auto processes = os_process::listProcesses();
    ASSERT_TRUE(processes);
    bool listed = false;
    for (const auto& p : *processes) listed = listed || (p.pid == pid && p.name == "sleep");
    EXPECT_TRUE(listed);
    // Its parent is this process and its user ours: what tells a studio's own children apart.
    for (const auto& p : *processes) {
        if (p.pid != pid) continue;
        EXPECT_EQ(std::make_pair(p.parentPid, p.uid),
                  std::make_pair(static_cast<std::uint32_t>(::getpid()), static_cast<std::uint32_t>(::geteuid())));
    }

    // Killed but not yet reaped, it has exited all the same.
    ::kill(child.pid(), SIGKILL);
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOWAIT), 0);
    EXPECT_EQ(os_process::processState(pid), ProcessState::Gone);
    child.finish();
    EXPECT_EQ(os_process::processState(pid), ProcessState::Gone);
    EXPECT_FALSE(os_process::processStartFileTime(pid));
    EXPECT_EQ(os_process::processState(0), ProcessState::Gone);
}

// A stale record's id may since have been given to a thread of some other process:
// /proc opens it all the same, but it names no process.
TEST(ProcessIdentity, AThreadIdIsNoProcess) {
    std::atomic<pid_t> tid{0};
    std::atomic<bool> done{false};
    std::thread thread([&] {
        tid = ::gettid();
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (tid == 0) std::this_thread::yield();
    const auto id = static_cast<std::uint32_t>(tid.load());
    EXPECT_EQ(os_process::processState(id), ProcessState::Gone);
    EXPECT_FALSE(os_process::processStartFileTime(id));
    EXPECT_EQ(os_process::processState(static_cast<std::uint32_t>(::getpid())), ProcessState::Running);
    done = true;
    thread.join();
}

TEST(ProcessIdentity, FileTimeCountsFrom1601) {
    EXPECT_EQ(os_time::fileTimeFromUnix(0, 0), 116444736000000000ULL);
    EXPECT_EQ(os_time::fileTimeFromUnix(1, 999), 116444736010000009ULL);
}
