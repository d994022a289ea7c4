/*
 * Runs small real programs through spawnWithPipe and runWithOutput and checks what the caller gets
 * back: output, exit code, process group, priority and file permissions. Most cases follow one
 * order: start, check the pid, read the output to its end, reap with waitExit, then closeOutput. A
 * child killed by a signal is reported as 128 plus the signal number, so SIGKILL gives 137. The
 * sleeps inside the scripts are what make each lifetime rule visible.
 */
#include "platform/os/argv_process.h"
#include "platform/os/child_process.h"
#include "support/process_state.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <sys/resource.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace os_process;

namespace {

// Reads the child's whole output (until its pipe ends).
std::string readAll(ChildProcess& child) {
    std::string out;
    // readWaiting appends to out and turns false only at the end of the pipe, so any process still
    // holding the write end keeps this loop going.
    while (readWaiting(child.outputFd, out)) {
    }
    return out;
}


// stoi stops at the first character that is not a digit, so "1234\n" gives 1234; text without a
// number throws.
int firstNumber(const std::string& text) { return std::stoi(text); }

}  // namespace

// Paths travel as separate arguments: a quote, a trailing backslash or a blank stays
// inside its own argument.
TEST(ChildProcess, ArgumentsArriveUnchanged) {
    // printf repeats its format for each remaining argument, so four arguments give four bracketed
    // lines, and the brackets show where each one begins and ends.
    ChildProcess child = spawnWithPipe({"/usr/bin/printf", "[%s]\\n", "a b\\", "say \"hi\"", "--cache-root", "x\\"});
    ASSERT_GT(child.pid, 0);
    EXPECT_EQ(readAll(child), "[a b\\]\n[say \"hi\"]\n[--cache-root]\n[x\\]\n");
    EXPECT_EQ(waitExit(child.pid, -1), 0);
    closeOutput(child);
}

TEST(ChildProcess, StandardStreamsGroupFolderAndPriority) {
    const fs::path folder = fs::temp_directory_path();
    // In /proc/PID/stat, field 5 is the process group and field 19 the niceness. The leading cat
    // copies nothing and ends at once only if standard input is empty, so a wrong input would show
    // before "out" or hang the script.
    ChildProcess child = spawnWithPipe(
        {"/bin/sh", "-c",
         "cat; echo out; echo err >&2; pwd; echo $$ $(cut -d' ' -f5 /proc/$$/stat); cut -d' ' -f19 /proc/$$/stat"},
        {folder, 3, false, {}, true});
    ASSERT_GT(child.pid, 0);
    const std::string out = readAll(child);
    EXPECT_EQ(waitExit(child.pid, -1), 0);
    const std::string pid = std::to_string(child.pid);
    errno = 0;
    const int mine = ::getpriority(PRIO_PROCESS, 0);
    // The pid appears twice because the child must lead its own group. Niceness is added to ours
    // and capped at 19: from 0 it becomes 3, from 18 it becomes 19.
    EXPECT_EQ(out, "out\nerr\n" + fs::canonical(folder).string() + "\n" + pid + " " + pid + "\n" +
                       std::to_string(std::min(19, mine + 3)) + "\n");
    closeOutput(child);
}

// A failed start leaves neither a process to reap nor a descriptor to close: both numbers stay -1.
TEST(ChildProcess, ProgramThatCannotRunGivesNoChild) {
    const ChildProcess child = spawnWithPipe({"/nonexistent/python3", "-B"});
    EXPECT_EQ(child.pid, -1);
    EXPECT_EQ(child.outputFd, -1);
    EXPECT_EQ(child.failure, SpawnFailure::start);
}

TEST(ChildProcess, InputPipeAndTheReasonOfAFailedStart) {
    SpawnOptions options;
    options.inputPipe = true;
    ChildProcess child = spawnWithPipe({"/bin/cat"}, options);
    ASSERT_GT(child.pid, 0);
    ASSERT_GE(child.inputFd, 0);
    // The write end has to be closed before reading. cat ends only at end of input, so readAll
    // would otherwise wait forever.
    EXPECT_TRUE(writeInput(child.inputFd, "one line\nquit\n"));
    ::close(child.inputFd);
    child.inputFd = -1;
    EXPECT_EQ(readAll(child), "one line\nquit\n");
    EXPECT_EQ(waitExit(child.pid, -1), 0);
    closeOutput(child);

    const ChildProcess missing = spawnWithPipe({"/nonexistent/program"}, options);
    EXPECT_EQ(missing.pid, -1);
    EXPECT_EQ(missing.inputFd, -1);
    // The failure of the exec itself reaches the caller as the system's text for it.
    EXPECT_EQ(missing.error, std::strerror(ENOENT));
}

TEST(ChildProcess, ReadingNeverWaitsAndSeesTheEnd) {
    // The shell's read meets the end of /dev/null at once, so after "first" the sleep holds the
    // output pipe open and silent for 30 seconds.
    ChildProcess child = spawnWithPipe({"/bin/sh", "-c", "echo first; read line < /dev/null; sleep 30"});
    ASSERT_GT(child.pid, 0);
    std::string got;
    while (got.empty()) ASSERT_TRUE(readAvailable(child.outputFd, got));
    EXPECT_EQ(got, "first\n");
    EXPECT_TRUE(readAvailable(child.outputFd, got));  // nothing more, still open, answers at once
    EXPECT_FALSE(pollExit(child.pid).has_value());
    killGroup(child.pid);
    // The limit is shorter than the sleep, so this code can come only from the kill, not from the
    // script ending by itself.
    EXPECT_EQ(waitExit(child.pid, 10000), 128 + SIGKILL);
    // The group's other writer (the sleep) may still be going away: wait for the end itself.
    std::string rest;
    while (readWaiting(child.outputFd, rest)) {
    }
    EXPECT_TRUE(rest.empty());
    EXPECT_FALSE(readAvailable(child.outputFd, rest));
    closeOutput(child);
}

// Ending the group ends what the child started; a child that exits leaving one behind has it
// ended when it is reaped with endGroup.
TEST(ChildProcess, GroupEndsWithGrandchildren) {
    // The background sleep writes to /dev/null, so it does not hold our pipe; the shell prints its
    // pid and stays in wait until killed.
    ChildProcess holder = spawnWithPipe({"/bin/sh", "-c", "sleep 30 > /dev/null 2>&1 & echo $!; wait"});
    ASSERT_GT(holder.pid, 0);
    // One read may bring only part of the number, so reading goes on until the line break.
    std::string line;
    while (line.find('\n') == std::string::npos) ASSERT_TRUE(readWaiting(holder.outputFd, line));
    const int grandchild = firstNumber(line);
    killGroup(holder.pid);
    EXPECT_EQ(waitExit(holder.pid, 10000), 128 + SIGKILL);
    EXPECT_TRUE(test_support::processEndsWithin(grandchild, std::chrono::seconds(10)));
    closeOutput(holder);

    ChildProcess leaver = spawnWithPipe({"/bin/sh", "-c", "sleep 30 > /dev/null 2>&1 & echo $!"});
    ASSERT_GT(leaver.pid, 0);
    line.clear();
    while (line.find('\n') == std::string::npos) ASSERT_TRUE(readWaiting(leaver.outputFd, line));
    const int left = firstNumber(line);
    // Here the shell exits with 0 by itself while its sleep still runs; the third argument makes
    // the reaping end that leftover too.
    EXPECT_EQ(waitExit(leaver.pid, 10000, true), 0);
    EXPECT_TRUE(test_support::processEndsWithin(left, std::chrono::seconds(10)));
    closeOutput(leaver);
}

// The child dies with the thread that started it.
TEST(ChildProcess, ChildEndsWithItsStartingThread) {
    ChildProcess child;
    // join returns once the starting thread is gone, so the child has lost its starter before the
    // checks begin. A sleep left to finish would give 0 instead.
    std::thread([&] { child = spawnWithPipe({"/bin/sleep", "30"}); }).join();
    ASSERT_GT(child.pid, 0);
    EXPECT_EQ(waitExit(child.pid, 10000), 128 + SIGKILL);
    closeOutput(child);
}

// A child writing to a log file goes on after the thread that started it; the log is made
// anew and only its owner may read it, and standard input stays /dev/null.
TEST(ChildProcess, LogFileChildOutlivesItsStartingThread) {
    const fs::path log = fs::temp_directory_path() / ("child-log-" + std::to_string(::getpid()) + ".log");
    // Old text and wide permissions are put there on purpose: a log merely reopened would keep one
    // or the other.
    std::ofstream(log) << "old text that must go\n";
    fs::permissions(log, fs::perms::all);
    SpawnOptions options;
    options.outputFile = log;
    options.endsWithStarter = false;
    ChildProcess child;
    // The half second of sleep carries the script past the end of this thread, so its output is
    // written after the starter has gone.
    std::thread([&] {
        child = spawnWithPipe({"/bin/sh", "-c", "sleep 0.5; cat; echo out; echo err >&2"}, options);
    }).join();
    ASSERT_GT(child.pid, 0);
    EXPECT_EQ(child.outputFd, -1);
    EXPECT_EQ(waitExit(child.pid, 20000), 0);
    std::ifstream in(log);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "out\nerr\n");
    EXPECT_EQ(fs::status(log).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    fs::remove(log);
}

TEST(ChildProcess, AnAppendedLogKeepsWhatItHeldAndIsMadeWhenMissing) {
    const fs::path folder = fs::temp_directory_path() / ("child-append-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path log = folder / "run.log";
    // The first round finds no file and must create it; the second must add its line after the
    // first one's.
    for (const char* expected : {"out\n", "out\nout\n"}) {
        SpawnOptions options;
        options.outputFile = log;
        options.appendOutput = true;
        ChildProcess child = spawnWithPipe({"/bin/sh", "-c", "echo out"}, options);
        ASSERT_GT(child.pid, 0);
        EXPECT_EQ(waitExit(child.pid, 20000), 0);
        std::ifstream in(log);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), expected);
    }
    EXPECT_EQ(fs::status(log).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    fs::remove_all(folder);
}

TEST(ArgvProcess, RunsInItsOwnGroupAndReportsItsCode) {
    std::string out;
    // Output may arrive in several chunks, so the callback joins them before the text is examined.
    const int code = runWithOutput({"/bin/sh", "-c", "echo $$ $(cut -d' ' -f5 /proc/$$/stat); exit 4"},
                                   [&](std::string_view chunk) { out += chunk; });
    EXPECT_EQ(code, 4);
    const auto blank = out.find(' ');
    ASSERT_NE(blank, std::string::npos);
    // The script prints its pid and its group, such as "123 123\n"; the two halves match only when
    // it leads its group.
    EXPECT_EQ(out.substr(0, blank) + "\n", out.substr(blank + 1));
    EXPECT_EQ(runWithOutput({"/nonexistent/tool"}, nullptr), -1);
}
