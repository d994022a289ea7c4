// The session log as a new user meets it: the real studio under a fresh home keeps one, a crash
// names it, a logs folder that cannot be made leaves the studio running without one, and the
// batch renderer never writes one.

#include "services/build_commit.h"
#include "services/report/report_files.h"
#include "support/live_process.h"
#include "support/peer_tools.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

const fs::path kSampleScene = fs::path(HALCYTE_TEST_BINARY_DIR) / ".." / ".." / "fixtures" / "interior" / "scene.pgr";
const fs::path kReader = fs::path(HALCYTE_SOURCE_DIR) / "tests" / "services" / "session_log_reader.py";

test_support::ProcessOptions freshUser(const std::string& home) {
    test_support::ProcessOptions options;
    test_support::isolateUserFolders(options, home);
    options.unsetEnv.push_back("DISPLAY");
    return options;
}

std::vector<fs::path> sessionLogs(const fs::path& folder) {
    std::vector<fs::path> logs;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        if (entry.path().extension() == ".log") logs.push_back(entry.path());
    return logs;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    return text;
}

// A scene that cannot be opened gives a step line and a line on both streams before the empty
// studio; SIGSEGV then ends the studio.
TEST(SessionLogProcess, TheStudioLogsBothStreamsAndACrashNamesTheLog) {
    const std::string home = test_support::freshFolder("session_log_studio");
    const auto options = freshUser(home);
    const std::string errPath = home + "/stderr.txt";
    // The shell hands the studio its own standard error file and becomes the studio.
    test_support::LiveProcess studio("/bin/sh",
                                     {"-c", "exec \"$0\" \"$1\" --offline 2>\"$2\"", test_support::halcyteBinary(),
                                      home + "/missing.pgr", errPath},
                                     options);
    ASSERT_TRUE(studio.waitForLine("EMPTY READY ", std::chrono::seconds(120))) << joined(studio.lines());
    const std::string pid = std::to_string(studio.pid());
    EXPECT_EQ(studio.finish(SIGSEGV), 128 + SIGSEGV);
    const std::string out = joined(studio.lines());

    const fs::path logs = fs::path(home) / "state" / "halcyte" / "logs";
    const auto found = sessionLogs(logs);
    ASSERT_EQ(found.size(), 1u) << out;
    const fs::path log = found[0];
    EXPECT_TRUE(log.filename().string().starts_with("studio-")) << log;
    EXPECT_TRUE(log.filename().string().ends_with("-" + pid + ".log")) << log;
    EXPECT_EQ(fs::status(log).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(logs).permissions() & fs::perms::all, fs::perms::owner_all);

    const std::string text = problem_report::readWholeFile(log);
    const std::string header = "HALCYTE SESSION LOG version=0.8.0-beta.1.1 commit=" + buildCommit() +
                               " pid=" + pid + "\n";
    EXPECT_TRUE(text.starts_with(header)) << text.substr(0, 200);
    EXPECT_NE(text.find("\nSTEP opening a scene: reading the scene files\n"), std::string::npos);
    const std::string err = problem_report::readWholeFile(errPath);
    EXPECT_NE(err.find("SCENE FAILED"), std::string::npos) << err;
    // The crash line is the log's last, written by the dying process itself.
    const std::size_t last = text.rfind('\n', text.size() - 2);
    EXPECT_TRUE(text.compare(last + 1, 13, "VIEWER CRASH ") == 0) << text.substr(last + 1);

    const std::string outPath = home + "/stdout.txt";
    std::ofstream(outPath, std::ios::binary) << out;
    const auto reader = test_support::runProcess(peers::resolve("python3"), {kReader.string(), log.string(), outPath, errPath});
    EXPECT_EQ(reader.out, "ok\n") << reader.err;

    const std::string crash =
        problem_report::readWholeFile(logs / ("viewer-crash-" + pid + ".txt"));
    EXPECT_NE(crash.find("\r\nsession_log: " + log.string() + "\r\n"), std::string::npos) << crash;
}

// A studio asked to quit ends at once after its last lines ("EXIT END …"): the log holds them
// all the same, in order.
TEST(SessionLogProcess, AStudioThatQuitsLeavesItsLastLinesInTheLog) {
    const std::string home = test_support::freshFolder("session_log_quit");
    const std::string errPath = home + "/stderr.txt";
    test_support::LiveProcess studio("/bin/sh",
                                     {"-c", "exec \"$0\" \"$1\" --offline 2>\"$2\"", test_support::halcyteBinary(),
                                      kSampleScene.string(), errPath},
                                     freshUser(home));
    ASSERT_TRUE(studio.waitForLine("FIRST FRAME ", std::chrono::seconds(120))) << joined(studio.lines());
    ::kill(studio.pid(), SIGTERM);
    ASSERT_TRUE(studio.waitForLine("EXIT END ", std::chrono::seconds(60))) << joined(studio.lines());
    EXPECT_EQ(studio.finish(), 0);
    const std::vector<std::string> lines = studio.lines();

    const auto found = sessionLogs(fs::path(home) / "state" / "halcyte" / "logs");
    ASSERT_EQ(found.size(), 1u);
    const std::string outPath = home + "/stdout.txt";
    std::ofstream(outPath, std::ios::binary) << joined(lines);
    const auto reader =
        test_support::runProcess(peers::resolve("python3"), {kReader.string(), found[0].string(), outPath, errPath});
    EXPECT_EQ(reader.out, "ok\n") << reader.err;
}

// A state folder that is a plain file: the studio opens its scene with no log and no step line;
// the batch renderer of a healthy home writes neither.
TEST(SessionLogProcess, NoLogWithoutALogsFolderAndNoneForBatchRenders) {
    const std::string home = test_support::freshFolder("session_log_blocked");
    auto blocked = freshUser(home);
    std::ofstream(home + "/state-file") << "not a folder";
    blocked.setEnv["XDG_STATE_HOME"] = home + "/state-file";
    test_support::LiveProcess studio(test_support::halcyteBinary(), {kSampleScene.string(), "--offline"}, blocked);
    ASSERT_TRUE(studio.waitForLine("FIRST FRAME ", std::chrono::seconds(120))) << joined(studio.lines());
    EXPECT_EQ(studio.finish(SIGTERM), 0);
    for (const auto& line : studio.lines()) {
        EXPECT_FALSE(line.starts_with("STEP ")) << line;
        EXPECT_FALSE(line.starts_with("HALCYTE SESSION LOG")) << line;
    }

    const std::string batchHome = test_support::freshFolder("session_log_batch");
    const auto render = test_support::runProcess(
        test_support::halcyteBinary(), {"--render", kSampleScene.string(), batchHome + "/out.png", "2"},
        freshUser(batchHome));
    ASSERT_EQ(render.exitCode, 0) << render.err;
    EXPECT_EQ(render.out.find("STEP "), std::string::npos) << render.out;
    EXPECT_TRUE(sessionLogs(fs::path(batchHome) / "state" / "halcyte" / "logs").empty());
}

}  // namespace
