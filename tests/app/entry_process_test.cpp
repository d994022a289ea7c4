// Drives the real halcyte binary: exit codes, standard error and standard output of the
// command line and the mode dispatch.
#include "app/command_line.h"
#include "app/records/render_elements.h"
#include "support/process_driver.h"

#include <gtest/gtest.h>

#include "image/imaging_codecs.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using test_support::runProcess;

std::string usageText() {
    std::ostringstream out;
    printUsage(out);
    return out.str();
}

std::string helpText() {
    std::ostringstream out;
    printHelp(out);
    return out.str();
}

// True when `name` stands in `text` as a whole word (not as part of a longer option).
bool hasWord(const std::string& text, const std::string& name) {
    const auto wordChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; };
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
        const bool before = at == 0 || !wordChar(text[at - 1]);
        const bool after = at + name.size() >= text.size() || !wordChar(text[at + name.size()]);
        if (before && after) return true;
    }
    return false;
}

// Keep the per-user folders of these runs inside the test tree.
const std::string& entryHome() {
    static const std::string home = [] {
        const std::string folder = test_support::freshFolder("entry-process-home");
        std::filesystem::create_directories(folder + "/tmp");
        return folder;
    }();
    return home;
}

test_support::ProcessResult halcyte(const std::vector<std::string>& args, const std::string& input = "") {
    test_support::ProcessOptions options;
    options.input = input;
    options.timeout = std::chrono::milliseconds(60000);
    const std::string& home = entryHome();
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
        // The usage text, then what it leaves out, and no log line of the start-up among them.
        EXPECT_EQ(r.out, helpText()) << join(args);
        EXPECT_EQ(r.out.rfind(usageText(), 0), 0u) << join(args);
        EXPECT_EQ(r.err, "") << join(args);
    }
}

// Every option of the --render option loop, every mode and every render element name the
// parsers take stands in --help.
TEST(EntryProcess, HelpNamesEveryOptionAndElementTheParsersTake) {
    const std::string help = halcyte({"--help"}).out;
    std::vector<std::string> names = {"--serve-queue", "--warm-shaders", "--threads", "--export-player-package",
                                      "--offline", "--live-port", "--live-capture", "--render", "cli"};
    for (std::string_view option : batchOptionNames()) names.emplace_back(option);
    for (std::uint32_t id = 1; id < kRenderElementCount; ++id) {
        names.emplace_back(renderElementInfo(id).key);
        names.push_back(std::string("\"") + renderElementInfo(id).label + "\"");
    }
    for (const std::string& name : names) EXPECT_TRUE(hasWord(help, name)) << name;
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

// A bad render command line names the option and the value in one sentence before the usage.
TEST(EntryProcess, InvalidRenderLinesNameTheFaultBeforeTheUsageAndExitTwo) {
    const std::vector<std::string> line = {"--render", "scene.pgr", "out.png", "64"};
    struct Case { std::vector<std::string> options; std::string before; };
    const std::string error = "Halcyte command line error: ";
    const Case cases[] = {
        {{"--resolution", "0x0"}, error + "Invalid value '0x0' for --resolution (expected WxH, each side 16 to 8192)\n"},
        {{"--resolution", "15x16"}, error + "Invalid value '15x16' for --resolution (expected WxH, each side 16 to 8192)\n"},
        {{"--sampler", "nope"}, error + "Invalid value 'nope' for --sampler (expected sobol or legacy)\n"},
        {{"--quality-level", "insane"},
         error + "Invalid value 'insane' for --quality-level (expected low, medium, high or ultra)\n"},
        {{"--elements", "diffuse,cryptoobject,nope"},
         error + "Invalid value 'diffuse,cryptoobject,nope' for --elements (Unknown render element: nope; --help lists "
                 "the names)\n"},
        {{"--time-limit"}, error + "Option '--time-limit' needs a value (seconds above 0, at most 86400)\n"},
        {{"--deep-nee", "07"}, error + "Invalid value '07' for --deep-nee (expected one digit 0 to 7)\n"},
        {{"--bogus"}, error + "Unknown option '--bogus'\n"},
        {{"extra"}, error + "Unexpected argument 'extra' (options start with --)\n"},
        {{"--nrd", "--nrd"}, error + "Option '--nrd' may be given only once\n"},
        {{"--nrd", "--nrd-raw"}, error + "Option '--nrd-raw' cannot follow --nrd\n"},
        {{"--upscale-factor", "2", "--upscale-factor", "2"}, error + "Option '--upscale-factor' may be given only once\n"},
        {{"--orbit"}, error + "--orbit needs --profile\n"},
        {{"--oidn", "--nrd"}, error + "--oidn does not combine with --nrd\n"},
        {{"--bit-depth", "32"}, "Output options: 32-bit is not available for .png (it would be written 16-bit)\n"},
        {{"--output-options", "depth=16", "--bit-depth", "8"}, "Output options: Duplicate output option: depth\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = line;
        args.insert(args.end(), c.options.begin(), c.options.end());
        auto r = halcyte(args);
        EXPECT_EQ(r.exitCode, 2) << join(args);
        EXPECT_EQ(r.err, c.before + usageText()) << join(args);
    }
    auto shortLine = halcyte({"--render", "scene.pgr", "out.png"});
    EXPECT_EQ(shortLine.exitCode, 2);
    EXPECT_EQ(shortLine.err, error + "--render needs a scene or project, an output and a sample count\n" + usageText());
    auto studio = halcyte({"scene.pgr", "--offline", "--offline"});  // the studio takes a path and one option
    EXPECT_EQ(studio.exitCode, 2);
    EXPECT_NE(studio.err.find(usageText()), std::string::npos);
}

// Each mode word reaches its owner; owners not built yet say so in one sentence and exit 1.
// The studio takes what is not a mode word as its path (with an explicit Live Link port a
// scene that cannot be read ends it; without one the studio falls back to its empty screen).
TEST(EntryProcess, ModeWordsReachTheirOwners) {
    const auto sceneMissing = [](const std::string& name) {
        return "Cannot open scene file: " + std::filesystem::absolute(name).string() +
               " (needed for the scene geometry (PGR1 meshes and instances)). Check that the file exists, or "
               "export the scene again.\n";
    };
    struct Case { std::vector<std::string> args; std::string err; };
    const Case cases[] = {
        {{"scene.pgr", "--live-port=40001"}, sceneMissing("scene.pgr")},
        {{"--live-port=40001", "scene.pgr"}, sceneMissing("scene.pgr")},
        {{"CLI", "--live-port=40001"}, sceneMissing("CLI")},   // mode words compare exactly
        {{"cli2", "--live-port=40001"}, sceneMissing("cli2")},
        {{"p.pstudio", "--live-port=40000", "--live-capture=capture-folder"},
         "Cannot open project: " + std::filesystem::absolute("p.pstudio").string() + " (file not found)\n"},
        {{"--export-player-package", "p.pstudio", "out.halcyte"},
         "EXPORT FAILED: Project not found: " + std::filesystem::absolute("p.pstudio").string() + "\n"},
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
    auto cli = halcyte({"cli", "version"});
    EXPECT_EQ(cli.out.find("DATA LOCATIONS"), std::string::npos);
    EXPECT_NE(cli.err.find("DATA LOCATIONS who=studio "), std::string::npos) << cli.err;
    // A client of running studios is no studio: it sets up no data locations of its own and
    // writes its answer alone, on either stream.
    auto client = halcyte({"cli", "studio", "list", "--json"});
    EXPECT_EQ(client.exitCode, 0);
    EXPECT_EQ(client.out, "{\"ok\":true,\"result\":{\"studios\":[]}}\n");
    EXPECT_EQ(client.err, "");
    auto batch = halcyte({"--render", "scene.pgr", "out.png", "64"});
    // A batch render opens no session log, so it names no step on its output.
    EXPECT_EQ(batch.out.find("STEP "), std::string::npos) << batch.out;

    // The queue server takes `--serve-queue` alone; it never reaches the studio's option parser.
    auto queue = halcyte({"--serve-queue"}, "quit\n");
    EXPECT_NE(queue.exitCode, 2);
    EXPECT_EQ(queue.signal, 0);
    EXPECT_EQ(queue.err.find("command line error"), std::string::npos);
}

// The batch road renders the sample room from its project's camera and saves the picture.
TEST(EntryProcess, BatchRoadRendersTheSampleProjectToAPicture) {
    const std::string project =
        (std::filesystem::path(test_support::halcyteBinary()).parent_path().parent_path() / "fixtures" / "interior" /
         "interior.pstudio")
            .string();
    const std::string out = test_support::freshFolder("entry-sample-render") + "/interior.png";
    // A service address the user wrote by hand that is refused: said once, the render goes on.
    const std::filesystem::path account = entryHome() + "/data/halcyte/account";
    std::filesystem::create_directories(account);
    std::ofstream(account / "account.ini") << "[account]\napi=http://service.halcyte.example\n";
    auto r = halcyte({"--render", project, out, "4"});
    std::filesystem::remove(account / "account.ini");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(test_support::linesStarting(r.err, "ACCOUNT "),
              std::vector<std::string>{"ACCOUNT ignoring server address http://service.halcyte.example: The account "
                                       "server must use https:// (only localhost may use http)."});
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
