// The session log: its file name, the tee of both standard streams into it, its header, its
// access rights and the crash line a dying process leaves in it. Each run that opens the log
// does so in a forked child, since the tees stay on the streams for the rest of a process.

#include "app/process/log_stream.h"
#include "services/build_commit.h"
#include "services/crash_capture.h"
#include "services/problem_report_step.h"
#include "services/report/report_documents.h"
#include "services/report/report_draft.h"
#include "services/report/report_files.h"
#include "services/service_config.h"
#include "services/session_log.h"
#include "storage/user_folders.h"
#include "support/forked_child.h"
#include "support/process_driver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct LogRun {
    test_support::ForkedResult child;
    fs::path folder;
    std::vector<fs::path> logs;
    std::string text;  // the one log's bytes
};

// Runs `body` in a child whose logs folder lies in a fresh state folder, with the session log
// opened first (after `beforeOpen`).
LogRun runWithSessionLog(const std::string& name, const std::function<void()>& body,
                         const std::function<void()>& beforeOpen = {}) {
    const std::string state = test_support::freshFolder("session-log-" + name);
    LogRun run;
    run.child = test_support::runForked([&] {
        setenv("XDG_STATE_HOME", state.c_str(), 1);
        installCrashCapture(storage::logsFolder());
        if (beforeOpen) beforeOpen();
        session_log::openSessionLog("studio");
        body();
        std::cout.flush();
        return 0;
    });
    run.folder = fs::path(state) / "halcyte" / "logs";
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(run.folder, error))
        if (entry.path().extension() == ".log") run.logs.push_back(entry.path());
    if (run.logs.size() == 1) run.text = problem_report::readWholeFile(run.logs[0]);
    return run;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

TEST(SessionLog, FileNamesCarryThePrefixTheLocalTimeAndTheProcess) {
    std::tm t{};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 14;
    t.tm_min = 7;
    t.tm_sec = 9;
    EXPECT_EQ(session_log::fileName("studio", t, 1234), "studio-20240305-140709-1234.log");
    t.tm_year = 2031 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 31;
    t.tm_hour = 23;
    t.tm_min = 59;
    t.tm_sec = 0;
    EXPECT_EQ(session_log::fileName("batch", t, 7), "batch-20311231-235900-7.log");
}

// Both streams reach the one file in the order written, after a header; a second open does
// nothing; the file is the owner's alone; step lines appear only now that a log is open.
TEST(SessionLog, TeesBothStreamsAfterOneHeader) {
    const LogRun run = runWithSessionLog("tee", [] {
        std::cout << "OUT one\n";
        std::cerr << "ERR two\n";
        session_log::openSessionLog("again");
        std::cout << "OUT three" << std::endl;
        problem_report::setStep("testing the log");
    });
    ASSERT_EQ(run.child.exitCode, 0) << run.child.err;
    ASSERT_EQ(run.logs.size(), 1u);
    const std::string leaf = run.logs[0].filename().string();
    EXPECT_TRUE(leaf.starts_with("studio-")) << leaf;
    EXPECT_TRUE(leaf.ends_with("-" + std::to_string(run.child.pid) + ".log")) << leaf;
    EXPECT_EQ(problem_report::readWholeFile(run.logs[0]),
              "HALCYTE SESSION LOG version=0.8.0-beta.1.1 commit=" + buildCommit() +
                  " pid=" + std::to_string(run.child.pid) + "\nOUT one\nERR two\nOUT three\nSTEP testing the log\n");
    // The console still gets everything.
    EXPECT_NE(run.child.out.find("OUT one\nOUT three\nSTEP testing the log\n"), std::string::npos) << run.child.out;
    EXPECT_EQ(run.child.err, "ERR two\n");
    EXPECT_EQ(fs::status(run.logs[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(run.folder).permissions() & fs::perms::all, fs::perms::owner_all);
}

// Two threads writing through the two streams at once leave only whole writes in the file.
TEST(SessionLog, WritesOfTwoThreadsStayWhole) {
    const std::string a = std::string(61, 'a') + "\n";
    const std::string b = std::string(97, 'b') + "\n";
    constexpr int kWrites = 3000;
    const LogRun run = runWithSessionLog("threads", [&] {
        std::thread out([&] {
            for (int i = 0; i < kWrites; ++i) std::cout << a;
        });
        std::thread err([&] {
            for (int i = 0; i < kWrites; ++i) std::cerr << b;
        });
        out.join();
        err.join();
    });
    ASSERT_EQ(run.child.exitCode, 0) << run.child.err.substr(0, 200);
    std::vector<std::string> lines = linesOf(run.text);
    ASSERT_FALSE(lines.empty());
    lines.erase(lines.begin());  // the header
    int as = 0, bs = 0;
    for (const std::string& l : lines) {
        as += l + "\n" == a;
        bs += l + "\n" == b;
    }
    EXPECT_EQ(as, kWrites);
    EXPECT_EQ(bs, kWrites);
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(2 * kWrites));
}

// A crash while the log is open: the crash file names the log and the log ends with the
// crash line.
TEST(SessionLog, ACrashLeavesItsLineInTheLogAndTheLogInTheCrashFile) {
    const LogRun run = runWithSessionLog("crash", [] {
        std::cout << "OUT before\n";
        std::raise(SIGSEGV);
    });
    EXPECT_EQ(run.child.signal, SIGSEGV);
    ASSERT_EQ(run.logs.size(), 1u);
    const std::vector<std::string> lines = linesOf(run.text);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().starts_with("VIEWER CRASH unhandled exception ")) << run.text;
    const std::string crash =
        problem_report::readWholeFile(run.folder / ("viewer-crash-" + std::to_string(run.child.pid) + ".txt"));
    EXPECT_NE(crash.find("\r\nsession_log: " + run.logs[0].string() + "\r\n"), std::string::npos) << crash;
}

// Every line written before the process ends is in the file, in order, whatever ends it: a
// crash (then the crash line comes last), a kill that no handler sees, an abort, a SIGTERM that
// arrives before any handler of its own is installed, an exit. More lines than one write takes
// change nothing.
TEST(SessionLog, LinesWrittenBeforeTheEndReachTheFileOnEveryEnding) {
    struct Ending {
        const char* name;
        void (*end)();
        int signal;  // 0: the process exits
        bool crashLine;
        int lines;
    };
    const Ending endings[] = {
        {"segv", [] { std::raise(SIGSEGV); }, SIGSEGV, true, 300},
        {"terminate", [] { std::terminate(); }, SIGABRT, true, 300},
        {"sigkill", [] { ::kill(::getpid(), SIGKILL); }, SIGKILL, false, 300},
        {"abort", [] { std::abort(); }, SIGABRT, false, 300},
        {"early sigterm", [] { std::raise(SIGTERM); }, SIGTERM, false, 300},
        {"exit", [] { std::exit(0); }, 0, false, 300},
        {"flush and _exit", [] {}, 0, false, 300},  // the run's own end: a flush, then _exit
        {"sigkill after many lines", [] { ::kill(::getpid(), SIGKILL); }, SIGKILL, false, 100000},
        {"segv after many lines", [] { std::raise(SIGSEGV); }, SIGSEGV, true, 100000},
    };
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name);
        const LogRun run = runWithSessionLog("ending", [&] {
            for (int i = 0; i < ending.lines; ++i) log_stream::writeLine("LOG LINE " + std::to_string(i));
            ending.end();
        });
        EXPECT_EQ(run.child.signal, ending.signal);
        ASSERT_EQ(run.logs.size(), 1u);
        std::vector<std::string> lines = linesOf(run.text);
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(lines.front().starts_with("HALCYTE SESSION LOG ")) << lines.front();
        if (ending.crashLine) {
            EXPECT_TRUE(lines.back().starts_with("VIEWER CRASH ")) << lines.back();
            lines.pop_back();
        }
        std::vector<std::string> expected{lines.front()};
        for (int i = 0; i < ending.lines; ++i) expected.push_back("LOG LINE " + std::to_string(i));
        EXPECT_TRUE(lines == expected) << lines.size() << " lines, " << expected.size() << " expected";
    }
}

// A line still unfinished when the process crashes is ended before the crash line, which
// stays whole.
TEST(SessionLog, AnUnfinishedLineIsEndedBeforeTheCrashLine) {
    const LogRun run = runWithSessionLog("unfinished", [] {
        std::cout << "OUT whole\n";
        std::cout << "OUT unfinished";
        std::raise(SIGSEGV);
    });
    EXPECT_EQ(run.child.signal, SIGSEGV);
    const std::vector<std::string> lines = linesOf(run.text);
    ASSERT_EQ(lines.size(), 4u) << run.text;
    EXPECT_EQ(lines[1], "OUT whole");
    EXPECT_EQ(lines[2], "OUT unfinished");
    EXPECT_TRUE(lines[3].starts_with("VIEWER CRASH ")) << lines[3];
}

// A forked child writes its own lines after the parent's earlier ones and none twice.
TEST(SessionLog, AForkedChildWritesItsLinesAfterThePendingOnes) {
    const LogRun run = runWithSessionLog(
        "fork",
        [] {
            log_stream::writeLine("PARENT PENDING");
            const pid_t child = ::fork();
            if (child == 0) {
                log_stream::writeLine("CHILD LINE");
                std::cout.flush();
                ::_exit(0);
            }
            int status = 0;
            ::waitpid(child, &status, 0);
            log_stream::writeLine("PARENT AFTER");
        });
    ASSERT_EQ(run.child.exitCode, 0) << run.child.err;
    const std::vector<std::string> lines = linesOf(run.text);
    ASSERT_EQ(lines.size(), 4u) << run.text;
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()),
              (std::vector<std::string>{"PARENT PENDING", "CHILD LINE", "PARENT AFTER"}));
}

// A report built right after a line was written carries that line in its session log tail.
TEST(SessionLog, AReportTakesTheLinesWrittenJustBeforeIt) {
    const LogRun run = runWithSessionLog(
        "report",
        [] {
            log_stream::writeLine("SCENE FAILED just before the report");
            problem_report::Draft draft;
            draft.logFiles.emplace_back(problem_report::sessionLogPath());
            const std::string report =
                problem_report::buildTextReport(draft, loadServiceConfig("studio"), std::size_t{1} << 20);
            std::cerr << (report.find("SCENE FAILED just before the report") != std::string::npos ? "found" : "missing")
                      << "\n";
        });
    ASSERT_EQ(run.child.exitCode, 0) << run.child.err;
    EXPECT_EQ(run.child.err, "found\n");
}

// Without a logs folder that can be made there is no log and no step line.
TEST(SessionLog, AFolderThatCannotBeMadeLeavesNoLog) {
    // A plain file where the state folder should be (permissions would not stop root).
    const std::string state = test_support::freshFolder("session-log-blocked") + "/state";
    std::ofstream(state) << "not a folder";
    const auto child = test_support::runForked([&] {
        setenv("XDG_STATE_HOME", state.c_str(), 1);
        installCrashCapture(storage::logsFolder());
        session_log::openSessionLog("studio");
        problem_report::setStep("no log here");
        std::cout << (session_log::isOpen() ? "open" : "closed") << " [" << problem_report::sessionLogPath() << "]\n";
        std::cout.flush();
        return 0;
    });
    EXPECT_EQ(child.exitCode, 0);
    EXPECT_EQ(child.out.find("STEP "), std::string::npos) << child.out;
    EXPECT_NE(child.out.find("closed []\n"), std::string::npos) << child.out;
}

}  // namespace
