// Drives the real halcyte binary: exit codes, standard error and standard output of the
// command line and the mode dispatch.
#include "app/command_line.h"
#include "support/process_driver.h"

#include <gtest/gtest.h>

#include "image/imaging_codecs.h"

#include <filesystem>
#include <sstream>

namespace {

using test_support::runProcess;

std::string usageText() {
    std::ostringstream out;
    printUsage(out);
    return out.str();
}

test_support::ProcessResult halcyte(const std::vector<std::string>& args, const std::string& input = "") {
    test_support::ProcessOptions options;
    options.input = input;
    options.timeout = std::chrono::milliseconds(60000);
    // Keep the per-user folders of these runs inside the test tree.
    static const std::string home = test_support::freshFolder("entry-process-home");
    options.setEnv = {{"HOME", home}, {"XDG_CONFIG_HOME", home + "/config"}, {"XDG_DATA_HOME", home + "/data"},
                      {"XDG_CACHE_HOME", home + "/cache"}, {"XDG_STATE_HOME", home + "/state"},
                      {"TMPDIR", home + "/tmp"}};
    return runProcess(test_support::halcyteBinary(), args, options);
}

// The `cli` mode logs its start-up (data locations, sweep) on standard error so that standard
// output stays clean for results; those lines are not part of the messages checked here.
std::string withoutStartupLog(const std::string& err) {
    std::string kept;
    size_t start = 0;
    while (start < err.size()) {
        size_t end = err.find('\n', start);
        end = end == std::string::npos ? err.size() : end + 1;
        std::string line = err.substr(start, end - start);
        if (line.rfind("DATA ", 0) != 0) kept += line;
        start = end;
    }
    return kept;
}

std::string join(const std::vector<std::string>& args) {
    std::string line;
    for (const auto& a : args) line += a + " ";
    return line;
}

}  // namespace

TEST(EntryProcess, HelpWordsPrintTheUsageOnStandardOutput) {
    const std::vector<std::vector<std::string>> lines = {
        {"--help"}, {"-h"}, {"/?"}, {"--usage"}, {"--render", "a.pgr", "b.png", "64", "-?"}, {"scene.pgr", "--bogus", "/h"},
    };
    for (const auto& args : lines) {
        auto r = halcyte(args);
        EXPECT_EQ(r.exitCode, 0) << join(args);
        EXPECT_NE(r.out.find(usageText()), std::string::npos) << join(args);
        EXPECT_EQ(r.err, "") << join(args);
    }
}

TEST(EntryProcess, StudioOptionErrorsExitTwoWithTheShortUsage) {
    struct Case { std::vector<std::string> args; std::string message; };
    const Case cases[] = {
        {{"-live-port=5"}, "Unknown option '-live-port=5' (Halcyte options start with --)"},
        {{"scene.pgr", "--live-port=123456"}, "Live Link port must be 1..65535: '--live-port=123456'"},
        {{"--serve-queue", "now"}, "Unknown option '--serve-queue'"},
        {{"--live-capture=cap"}, "Missing the project or scene path (.pstudio or .pgr) for '--live-capture=cap'"},
        {{"scene.pgr", "--progress"}, "Unknown option '--progress' (batch render options need --render <project> <output> <samples> first)"},
    };
    for (const Case& c : cases) {
        auto r = halcyte(c.args);
        EXPECT_EQ(r.exitCode, 2) << join(c.args);
        EXPECT_EQ(r.err, "Halcyte command line error: " + c.message + "\n" + kShortUsageLine + "\n");
    }
}

TEST(EntryProcess, InvalidRenderLinesPrintTheUsageOnStandardErrorAndExitTwo) {
    struct Case { std::vector<std::string> args; std::string before; };
    const Case cases[] = {
        {{"--render", "scene.pgr", "out.png"}, ""},
        {{"--render", "scene.pgr", "out.png", "64", "--nrd", "--nrd"}, ""},
        {{"--render", "scene.pgr", "out.png", "64", "--resolution", "15x16"}, ""},
        {{"--render", "scene.pgr", "out.png", "64", "--orbit"}, ""},
        {{"--render", "scene.pgr", "out.png", "64", "--bit-depth", "32"},
         "Output options: 32-bit is not available for .png (it would be written 16-bit)\n"},
        {{"--render", "scene.pgr", "out.png", "64", "--output-options", "depth=16", "--bit-depth", "8"},
         "Output options: Duplicate output option: depth\n"},
        {{"scene.pgr", "--offline", "--offline"}, ""},  // the studio takes a path and one option
    };
    for (const Case& c : cases) {
        auto r = halcyte(c.args);
        EXPECT_EQ(r.exitCode, 2) << join(c.args);
        EXPECT_EQ(r.err, c.before + usageText()) << join(c.args);
    }
}

// Each mode word reaches its owner; owners not built yet say so in one sentence and exit 1.
TEST(EntryProcess, ModeWordsReachTheirOwners) {
    const std::string studio = "The interactive studio is not available in this build yet.\n";
    struct Case { std::vector<std::string> args; std::string err; };
    const Case cases[] = {
        {{}, studio},
        {{"scene.pgr", "--offline"}, studio},
        {{"--offline", "scene.pgr"}, studio},
        {{"CLI"}, studio},   // mode words compare exactly
        {{"cli2"}, studio},
        {{"p.pstudio", "--live-port=40000", "--live-capture=capture-folder"}, studio},
        {{"--export-player-package", "p.pstudio", "out.halcyte"}, "Player package export is not available in this build yet.\n"},
        {{"--render", "scene.pgr", "out.png", "64", "--texture-budget", "512", "--oidn", "--progress"},
         "Cannot open scene file: scene.pgr (needed for the scene geometry (PGR1 meshes and instances)). Check that "
         "the file exists, or export the scene again.\n"},
        {{"--render", "scene.k4pkg", "out.png", "64"},
         "Halcyte file: File not found: scene.k4pkg\n"},
    };
    for (const Case& c : cases) {
        auto r = halcyte(c.args);
        EXPECT_EQ(r.exitCode, 1) << join(c.args);
        EXPECT_EQ(r.signal, 0) << join(c.args);
        EXPECT_EQ(withoutStartupLog(r.err), c.err) << join(c.args);
        // The scripting command line keeps standard output for results: no log line reaches it,
        // not even the data sweep's, which is written later from its own thread.
        if (!c.args.empty() && c.args[0] == "cli") {
            EXPECT_EQ(r.out.find("DATA "), std::string::npos) << r.out;
        }
    }
    // For `cli` the data locations' start-up line goes to standard error, away from the results.
    auto cli = halcyte({"cli", "studio.list"});
    EXPECT_EQ(cli.out.find("DATA LOCATIONS"), std::string::npos);
    EXPECT_NE(cli.err.find("DATA LOCATIONS"), std::string::npos);
    auto batch = halcyte({"--render", "scene.pgr", "out.png", "64"});
    EXPECT_NE(batch.out.find("STEP rendering (batch)\n"), std::string::npos);

    // The queue server takes `--serve-queue` alone; it never reaches the studio's option parser.
    auto queue = halcyte({"--serve-queue"}, "quit\n");
    EXPECT_NE(queue.exitCode, 2);
    EXPECT_EQ(queue.signal, 0);
    EXPECT_EQ(queue.err.find("command line error"), std::string::npos);
}

// The batch road renders the sample room from its project's camera and saves the picture.
TEST(EntryProcess, BatchRoadRendersTheSampleProjectToAPicture) {
    const std::string project =
        (std::filesystem::path(test_support::halcyteBinary()).parent_path().parent_path() / "samples" / "interior" /
         "interior.pstudio")
            .string();
    const std::string out = test_support::freshFolder("entry-sample-render") + "/interior.png";
    auto r = halcyte({"--render", project, out, "4"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("SCENE CAPACITY meshes="), std::string::npos);
    EXPECT_NE(r.out.find("\nSAVED " + out + " elapsed_seconds="), std::string::npos) << r.out;
    const FloatImage image = readImageWic(out);
    EXPECT_EQ(image.width, 960u);
    EXPECT_EQ(image.height, 540u);
}

// The OIDN exit guard runs when the process ends, never per job: a prestart that one queue
// job left waiting does not end the queue, and the guard ends the process only after it.
TEST(EntryProcess, QueueJobsWithOidnRunToTheEndBeforeTheExitGuard) {
    // A scene document that is missing: the job answers exit code 1 (it does not throw).
    const std::string job = "--render missing.k4pkg out.png 4 --oidn --progress\n";
    auto r = halcyte({"--serve-queue"}, job + job + "quit\n");
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const size_t second = r.out.rfind("QUEUE JOB END code=1");
    ASSERT_NE(second, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("QUEUE JOB END code=1"), second) << "only one job ran: " << r.out;
    if (r.out.find("OIDN PRESTART start") != std::string::npos) {
        // With the library next to the program: one prestart for the process, guarded at its end.
        EXPECT_EQ(r.out.find("OIDN PRESTART start"), r.out.rfind("OIDN PRESTART start"));
        const size_t guard = r.out.find("OIDN WARNING the process ends during the OIDN prestart");
        ASSERT_NE(guard, std::string::npos) << r.out;
        EXPECT_GT(guard, second);
    }
}
