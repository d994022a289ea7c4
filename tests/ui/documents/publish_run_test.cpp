// How a publish ends, driven with stand-in export children started through the studio's own
// child runner: a failure with and without the export's own reason, a child that finishes
// after the cancel request, one that honours it, and a stopped one ended with its group.

#include "platform/os/child_process.h"
#include "support/log_capture.h"
#include "support/process_state.h"
#include "ui/documents/publish_run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A run of `script` (a shell script; $1 is the cancel file, $2 the package path) in a fresh
// work folder, its output in the folder's log as the studio's export child has it.
struct StandIn {
    fs::path root;
    documents::PublishRun run;

    StandIn(const std::string& name, const std::string& script) {
        root = fs::temp_directory_path() / ("publish-run-" + name + "-" + std::to_string(::getpid()));
        fs::remove_all(root);
        run.workFolder = root / "work";
        fs::create_directories(run.workFolder);
        run.logPath = run.workFolder / "publish.log";
        run.cancelFilePath = run.workFolder / "cancel.request";
        run.outputPath = root / "room.halcyte";
        run.job = std::make_shared<pui::ProgressJob>();
        os_process::SpawnOptions options;
        options.workingFolder = run.workFolder;
        options.outputFile = run.logPath;
        const os_process::ChildProcess child = os_process::spawnWithPipe(
            {"/bin/sh", "-c", script, "stand-in", run.cancelFilePath.string(), run.outputPath.string()}, options);
        run.pid = child.pid;
    }
    ~StandIn() {
        if (run.pid > 0 && !run.exitCode) {
            os_process::killGroup(run.pid);
            os_process::waitExit(run.pid, 5000, true);
        }
        fs::remove_all(root);
    }
    // Polls as the progress window does until the child has ended.
    bool pollUntilEnded(std::chrono::seconds limit = 60s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!documents::pollPublishRun(run)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
};

TEST(PublishRun, AFailedExportNamesItsReasonOrItsCodeAndKeepsTheWorkFolder) {
    struct Case { const char* name; const char* script; std::string reason; };
    const Case cases[] = {
        {"code", "echo 'EXPORT OVERALL 40 Writing file'; exit 3", "The export process ended with code 3."},
        {"signal", "echo 'EXPORT OVERALL 10 Cover: rendering'; kill -KILL $$", "The export process ended with code 137."},
        {"reason", "echo 'EXPORT FAILED Cannot write the package'; echo 'EXPORT OVERALL 90 Writing file'; exit 2",
         "EXPORT FAILED Cannot write the package"},
    };
    for (const Case& c : cases) {
        StandIn s(c.name, c.script);
        ASSERT_GT(s.run.pid, 0);
        ASSERT_TRUE(s.pollUntilEnded()) << c.name;
        const documents::PublishEnd end = documents::finishPublishRun(s.run, {});
        EXPECT_EQ(end.kind, documents::PublishEndKind::failed) << c.name;
        EXPECT_EQ(end.statusText, "Publish for Player failed.");
        EXPECT_EQ(end.boxText, c.reason + "\n\nLog: " + s.run.logPath.string()) << c.name;
        EXPECT_TRUE(fs::exists(s.run.logPath)) << "the log the box names stays, " << c.name;
    }
}

TEST(PublishRun, AChildThatFinishesAfterTheCancelRequestHasPublished) {
    // The export was past its last look at the cancel file: it writes the package and ends with 0.
    StandIn s("late-cancel", "while [ ! -e \"$1\" ]; do sleep 0.02; done; printf package > \"$2\"; exit 0");
    ASSERT_GT(s.run.pid, 0);
    test_support::LogCapture log;
    s.run.job->cancelled = true;
    ASSERT_TRUE(s.pollUntilEnded());
    EXPECT_TRUE(s.run.cancelSent);
    EXPECT_EQ(log.count("PUBLISH PLAYER cancel requested"), 1u);
    EXPECT_EQ(s.run.job->progress.load(), 1.0);
    const documents::PublishEnd end = documents::finishPublishRun(s.run, {});
    EXPECT_EQ(end.kind, documents::PublishEndKind::ready);
    EXPECT_EQ(end.statusText, "Published for Player: room.halcyte");
    EXPECT_EQ(end.boxText, "The package is ready:\n" + s.run.outputPath.string() +
                               "\n\nSize: 0 MB. Clients open it with Halcyte Player (double-click the file).\n\n"
                               "Show it in the file manager?");
    EXPECT_FALSE(fs::exists(s.run.workFolder));
    EXPECT_EQ(log.count("PUBLISH PLAYER cancel forced"), 0u);
}

TEST(PublishRun, AStoppedChildIsEndedWithItsGroupThreeSecondsAfterTheCancel) {
    // The shell and the sleep it waits for form the group; both are stopped, as by SIGSTOP.
    StandIn s("stopped", "sleep 600 & wait");
    ASSERT_GT(s.run.pid, 0);
    std::ofstream(s.run.outputPath, std::ios::binary) << "the earlier package";
    ASSERT_EQ(::kill(-s.run.pid, SIGSTOP), 0);
    bool stopped = false;
    for (int i = 0; i < 500 && !stopped; ++i, std::this_thread::sleep_for(10ms)) {
        std::ifstream stat("/proc/" + std::to_string(s.run.pid) + "/stat");
        std::string text;
        std::getline(stat, text);
        stopped = text.find(") T ") != std::string::npos;
    }
    ASSERT_TRUE(stopped);
    test_support::LogCapture log;
    s.run.job->cancelled = true;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(s.pollUntilEnded());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 3000ms);
    EXPECT_TRUE(s.run.forced);
    const std::string forced = log.last("PUBLISH PLAYER cancel forced after_ms=");
    ASSERT_FALSE(forced.empty()) << log.joined();
    EXPECT_GE(std::stoi(forced.substr(forced.find('=') + 1)), 3000);
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i, std::this_thread::sleep_for(50ms))
        gone = ::kill(-s.run.pid, 0) == -1 && errno == ESRCH;
    EXPECT_TRUE(gone) << "nothing of the group runs";

    const documents::PublishEnd end = documents::finishPublishRun(s.run, {});
    EXPECT_EQ(end.kind, documents::PublishEndKind::canceled);
    EXPECT_EQ(end.statusText, "Publishing for Player was canceled; no file was written.");
    EXPECT_TRUE(end.boxText.empty()) << "a cancel shows in the status line only";
    EXPECT_EQ(readFile(s.run.outputPath), "the earlier package");
    EXPECT_FALSE(fs::exists(s.run.workFolder));
    EXPECT_EQ(log.last("PUBLISH PLAYER cancelled work_left=").rfind("PUBLISH PLAYER cancelled work_left=0 swept_kb=0 forced=1 ms=", 0), 0u)
        << log.joined();
}

TEST(PublishRun, AChildThatHonouredTheCancelInTimeIsNotForcedWhenSeenLate) {
    StandIn s("honoured", "while [ ! -e \"$1\" ]; do sleep 0.02; done; exit 4");
    ASSERT_GT(s.run.pid, 0);
    test_support::LogCapture log;
    documents::requestPublishCancel(s.run);
    // It has ended (not yet reaped) when the next poll comes after the grace time.
    for (int i = 0; i < 1000 && test_support::processRunning(s.run.pid); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(test_support::processRunning(s.run.pid));
    s.run.cancelRequestTick -= documents::kPublishCancelGraceMs;
    ASSERT_TRUE(s.pollUntilEnded());
    EXPECT_FALSE(s.run.forced);
    EXPECT_EQ(s.run.exitCode, 4);
    EXPECT_EQ(log.count("PUBLISH PLAYER cancel forced"), 0u) << log.joined();
    EXPECT_EQ(documents::finishPublishRun(s.run, {}).kind, documents::PublishEndKind::canceled);
    EXPECT_NE(log.last("PUBLISH PLAYER cancelled").find(" forced=0 "), std::string::npos) << log.joined();
}

}  // namespace
