// The serve loop driven by a real client: this test starts `halcyte --render … --serve`,
// writes request lines to its standard input one at a time and reads each answer before
// the next request, as the studio's thumbnail renderer does.
#include "support/live_process.h"
#include "support/process_driver.h"
#include "support/scene_writer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include "image/imaging_codecs.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

test_support::ProcessOptions isolated(const std::map<std::string, std::string>& env = {}) {
    static const std::string home = test_support::freshFolder("serve-process-home");
    test_support::ProcessOptions options;
    options.setEnv = {{"HOME", home}, {"XDG_CONFIG_HOME", home + "/config"}, {"XDG_DATA_HOME", home + "/data"},
                      {"XDG_CACHE_HOME", home + "/cache"}, {"XDG_STATE_HOME", home + "/state"},
                      {"TMPDIR", home + "/tmp"}};
    for (const auto& [k, v] : env) options.setEnv[k] = v;
    options.unsetEnv = {"HALCYTE_GPU", "HALCYTE_SGPU_FAULTS", "HALCYTE_SAMPLE_PARITY"};
    return options;
}

struct ServedScene {
    fs::path folder;
    fs::path project;
    explicit ServedScene(const std::string& name) : folder(test_support::freshFolder(name)) {
        scene_writer::writeScene(folder, scene_writer::makeCubeScene());
        project = folder / "small.pstudio";
        std::ofstream(project) << R"({"format":"TulvoStudio","version":2,"scene":"scene.pgr","width":48,"height":32})";
        fs::create_directories(folder / "other");
        scene_writer::writeScene(folder / "other", scene_writer::makeCubeScene());
        // The same scene by another spelling, and another scene.
        std::ofstream(folder / "same.pstudio")
            << R"({"format":"TulvoStudio","version":2,"scene":"other/../scene.pgr"})";
        std::ofstream(folder / "foreign.pstudio")
            << R"({"format":"TulvoStudio","version":2,"scene":"other/scene.pgr"})";
    }
    std::unique_ptr<test_support::LiveProcess> start(const std::map<std::string, std::string>& env = {},
                                                     const std::vector<std::string>& more = {}) {
        std::vector<std::string> args = {"--render", project.string(), (folder / "first.png").string(), "2", "--serve"};
        args.insert(args.end(), more.begin(), more.end());
        return std::make_unique<test_support::LiveProcess>(test_support::halcyteBinary(), args, isolated(env));
    }
};

// The next answer line: "FRAME SAVED …" or "FRAME FAILED …".
std::string answer(test_support::LiveProcess& child) {
    for (;;) {
        const std::optional<std::string> line = child.waitForLine("FRAME ", 60s);
        if (!line) return "(no answer)";
        if (line->rfind("FRAME SAVED ", 0) == 0 || line->rfind("FRAME FAILED ", 0) == 0) return *line;
    }
}

}  // namespace

TEST(ServeLoop, OneAnswerPerRequestInOrder) {
    ServedScene s("serve-answers");
    auto child = s.start();
    ASSERT_TRUE(child->waitForLine("SAVED ", 60s).has_value());
    ASSERT_TRUE(child->waitForLine("SERVE READY", 60s).has_value());
    const fs::path a = s.folder / "a.png";
    struct Step {
        std::string request;
        std::string answer;  // the start of the expected answer
    };
    const std::vector<Step> steps = {
        {R"({"output":")" + a.string() + R"(","samples":3})", "FRAME SAVED " + a.string() + " samples=3 seconds="},
        {R"({"samples":3})", "FRAME FAILED Frame request needs an output"},
        {R"({"output":"b.png","samples":2.5})", "FRAME FAILED Invalid frame samples"},
        {R"({"output":"b.png","samples":0})", "FRAME FAILED Invalid frame samples"},
        {R"({"output":"b.png","samples":1000001})", "FRAME FAILED Invalid frame samples"},
        {R"({"output":"b.png","samples":"4"})", "FRAME FAILED [json.exception.type_error"},
        {"[1, 2]", "FRAME FAILED The request is not a JSON object"},
        {" quit", "FRAME FAILED [json.exception.parse_error"},
        {"QUIT", "FRAME FAILED [json.exception.parse_error"},
        {R"({"project":")" + (s.folder / "foreign.pstudio").string() + R"(","output":"c.png","samples":1})",
         "FRAME FAILED Frame project uses another scene cache"},
        {R"({"project":")" + (s.folder / "same.pstudio").string() + R"(","output":")" + (s.folder / "d.png").string() +
             R"(","samples":1,"camera":{"azimuth":1,"elevation":0.2,"distance":5,"focus":[0,0,0]}})",
         "FRAME SAVED " + (s.folder / "d.png").string() + " samples=1 seconds="},
        {R"({"output":")" + (s.folder / "x\ny.png").string() + R"(","samples":1})",
         "FRAME SAVED " + s.folder.string() + "/x\\ny.png samples=1 seconds="},
        // A folder at the output's name is refused before the frame is traced.
        {R"({"output":")" + (s.folder / "other").string() + R"(","samples":1})",
         "FRAME FAILED The output " + (s.folder / "other").string() + " is a folder, not an image file"},
    };
    for (const Step& step : steps) {
        std::string line = step.request;
        // A request whose path holds a line feed is written with the JSON escape.
        for (std::size_t at = line.find('\n'); at != std::string::npos; at = line.find('\n', at + 2))
            line.replace(at, 1, "\\n");
        ASSERT_TRUE(child->writeInput(line + "\n"));
        EXPECT_EQ(answer(*child).rfind(step.answer, 0), 0u) << step.request;
    }
    // Blank lines are not answered; the next request is.
    ASSERT_TRUE(child->writeInput("\n   \r\n\r\n" + std::string(R"({"output":")") + (s.folder / "e.png").string() +
                                  R"(","samples":1})" + "\n"));
    EXPECT_EQ(answer(*child).rfind("FRAME SAVED " + (s.folder / "e.png").string(), 0), 0u);
    ASSERT_TRUE(child->writeInput("quit \r\n"));
    EXPECT_EQ(child->finish(), 0);
    EXPECT_EQ(readImageWic(a).width, 48u);
    EXPECT_TRUE(fs::exists(s.folder / "d.png"));
}

TEST(ServeLoop, TheEndOfTheInputEndsItAfterALastLineWithoutLineFeed) {
    ServedScene s("serve-eof");
    auto child = s.start();
    ASSERT_TRUE(child->waitForLine("SERVE READY", 60s).has_value());
    ASSERT_TRUE(child->writeInput(R"({"output":")" + (s.folder / "last.png").string() + R"(","samples":1})"));
    child->closeInput();
    EXPECT_EQ(answer(*child).rfind("FRAME SAVED " + (s.folder / "last.png").string(), 0), 0u);
    EXPECT_EQ(child->finish(), 0);
}

// A lost device answers its request and ends the loop with a failure, so the parent starts
// a fresh child instead of sending every later request to a dead renderer.
TEST(ServeLoop, ALostDeviceAnswersThenEndsTheChild) {
    ServedScene s("serve-device-loss");
    auto child = s.start({{"HALCYTE_SGPU_FAULTS", "remove_after=40"}});
    ASSERT_TRUE(child->waitForLine("SERVE READY", 60s).has_value());
    ASSERT_TRUE(child->writeInput(R"({"output":")" + (s.folder / "lost.png").string() + R"(","samples":50})" + "\n"));
    EXPECT_EQ(answer(*child).rfind("FRAME FAILED ", 0), 0u);
    EXPECT_EQ(child->finish(), 1);
    EXPECT_FALSE(fs::exists(s.folder / "lost.png"));
}

// SIGTERM or SIGINT ends a serve child at once, through its exit steps: while it waits for a
// request, and while it renders one (that request is answered first). The end of the output
// within a generous deadline tells the end from a child still waiting for its next line.
TEST(ServeLoop, ASignalEndsTheChildAtOnce) {
    ServedScene s("serve-signal");
    for (const int signal : {SIGTERM, SIGINT}) {
        for (const bool rendering : {false, true}) {
            const std::string name = std::string(signal == SIGTERM ? "SIGTERM" : "SIGINT") +
                                     (rendering ? " while rendering" : " while waiting");
            auto child = s.start();
            ASSERT_TRUE(child->waitForLine("SERVE READY", 60s).has_value()) << name;
            ASSERT_TRUE(child->waitForLine("SAMPLE PARITY", 60s).has_value()) << name;  // the first render's
            if (rendering) {
                ASSERT_TRUE(child->writeInput(R"({"output":")" + (s.folder / "long.png").string() +
                                              R"(","samples":1000000})" + "\n"));
                ASSERT_TRUE(child->waitForLine("SAMPLE PARITY", 60s).has_value()) << name;  // the request's
            }
            ::kill(child->pid(), signal);
            if (rendering) {
                EXPECT_EQ(answer(*child), "FRAME FAILED Batch render interrupted") << name;
            }
            const auto before = std::chrono::steady_clock::now();
            const bool ended = !child->waitForLine("\x01 no such line", 30s).has_value() &&
                               std::chrono::steady_clock::now() - before < 30s;
            EXPECT_TRUE(ended) << name << ": the child still runs";
            EXPECT_EQ(child->finish(ended ? 0 : SIGKILL), 1) << name;
            EXPECT_FALSE(fs::exists(s.folder / "long.png")) << name;
        }
    }
}

// With an upscale factor every served frame is upscaled with the one plan printed before
// "SERVE READY", and saved at the output size.
TEST(ServeLoop, AnUpscaleFactorUpscalesEveryServedFrameWithOnePlan) {
    ServedScene s("serve-upscale");
    auto child = s.start({}, {"--resolution", "128x64", "--upscale-factor", "2", "--upscale-method", "guided"});
    ASSERT_TRUE(child->waitForLine("SAVED ", 60s).has_value());
    const std::optional<std::string> plan = child->waitForLine("UPSCALE plan ", 60s);
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->rfind("UPSCALE plan output=128x64 render=64x32 factor=2 pixel_ratio=4 method=guided", 0), 0u) << *plan;
    ASSERT_TRUE(child->waitForLine("SERVE READY", 60s).has_value());
    for (const char* name : {"u1.png", "u2.png"}) {
        const fs::path out = s.folder / name;
        ASSERT_TRUE(child->writeInput(R"({"output":")" + out.string() + R"(","samples":2})" + "\n"));
        EXPECT_EQ(answer(*child).rfind("FRAME SAVED " + out.string(), 0), 0u) << name;
        const FloatImage image = readImageWic(out);
        EXPECT_EQ(image.width, 128u);
        EXPECT_EQ(image.height, 64u);
    }
    ASSERT_TRUE(child->writeInput("quit\n"));
    EXPECT_EQ(child->finish(), 0);
    std::size_t plans = 0, reconstructed = 0;
    bool readyLast = false;
    for (const std::string& line : child->lines()) {
        if (line.rfind("UPSCALE plan ", 0) == 0) plans++, readyLast = false;
        if (line == "SERVE READY") readyLast = true;
        if (line.rfind("UPSCALE reconstructed 128x64 from 64x32 method=guided", 0) == 0) ++reconstructed;
    }
    EXPECT_EQ(plans, 2u);          // the still's, and the serve loop's one plan before it is ready
    EXPECT_TRUE(readyLast);
    EXPECT_EQ(reconstructed, 3u);  // the still and the two served frames
}

// A frame whose request names a project is set up for the final render as the command
// line's frame is (path depth, filters): the sample room served renders as bright as the
// same project on the command line.
TEST(ServeLoop, AServedProjectRendersAsTheCommandLineFrame) {
    const fs::path folder = test_support::freshFolder("serve-same-project");
    const fs::path project =
        fs::path(test_support::halcyteBinary()).parent_path().parent_path() / "fixtures" / "interior" / "interior.pstudio";
    test_support::LiveProcess child(test_support::halcyteBinary(),
                                    {"--render", project.string(), (folder / "first.png").string(), "2", "--serve",
                                     "--resolution", "96x54"},
                                    isolated());
    ASSERT_TRUE(child.waitForLine("SERVE READY", 60s).has_value());
    const fs::path again = folder / "again.png";
    ASSERT_TRUE(child.writeInput(R"({"project":")" + project.string() + R"(","output":")" + again.string() +
                                 R"(","samples":2})" + "\n"));
    EXPECT_EQ(answer(child).rfind("FRAME SAVED " + again.string(), 0), 0u);
    ASSERT_TRUE(child.writeInput("quit\n"));
    EXPECT_EQ(child.finish(), 0);
    const auto mean = [](const fs::path& file) {
        const std::vector<float> pixels = readImageWic(file).pixels;
        double sum = 0;
        for (float v : pixels) sum += v;
        return sum / static_cast<double>(pixels.size());
    };
    EXPECT_NEAR(mean(again), mean(folder / "first.png"), 0.005);
}

namespace {

// The resident set of a process, from its status file.
std::uint64_t residentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6));
    return 0;
}

}  // namespace

// A served frame is the frame `--render` saves for the same project, camera and samples,
// bit for bit, and says the samples it traced as the command line's parity line does: for 4
// samples asked, both trace 3. A served project that names no camera is framed as the
// command line frames it.
TEST(ServeLoop, AServedFrameIsTheCommandLineFrameOfTheSameRequest) {
    ServedScene s("serve-parity");
    const std::string camera = R"({"azimuth":1,"elevation":0.2,"distance":5,"focus":[0.5,0.5,0.5]})";
    const fs::path viewed = s.folder / "viewed.pstudio";
    std::ofstream(viewed) << R"({"format":"TulvoStudio","version":2,"scene":"scene.pgr","width":48,"height":32,"camera":)"
                          << camera << "}";
    struct Case {
        const char* name;
        std::string members;  // of the request, besides output and samples
        fs::path project;     // what the command line renders
    } cases[] = {
        {"the batch's project", "", s.project},
        {"a project that names no camera", R"("project":")" + s.project.string() + "\",", s.project},
        {"a project with a camera", R"("project":")" + viewed.string() + "\",", viewed},
        {"a camera in the request", R"("camera":)" + camera + ",", viewed},
    };
    auto child = s.start();
    ASSERT_TRUE(child->waitForLine("SERVE READY", 60s).has_value());
    for (const Case& c : cases) {
        const fs::path served = s.folder / (std::string("served-") + c.name + ".png");
        const fs::path rendered = s.folder / (std::string("rendered-") + c.name + ".png");
        ASSERT_TRUE(child->writeInput("{" + c.members + R"("output":")" + served.string() + R"(","samples":4})" + "\n"));
        const std::string saved = answer(*child);
        const test_support::ProcessResult line =
            test_support::runProcess(test_support::halcyteBinary(), {"--render", c.project.string(), rendered.string(), "4"},
                                     isolated());
        ASSERT_EQ(line.exitCode, 0) << c.name << "\n" << line.err;
        EXPECT_NE(line.out.find("SAMPLE PARITY requested=4 traced=3 "), std::string::npos) << c.name;
        EXPECT_EQ(saved.rfind("FRAME SAVED " + served.string() + " samples=3 seconds=", 0), 0u) << c.name << ": " << saved;
        EXPECT_TRUE(readImageWic(served).pixels == readImageWic(rendered).pixels) << c.name << ": the served frame differs";
    }
    ASSERT_TRUE(child->writeInput("quit\n"));
    EXPECT_EQ(child->finish(), 0);
}

// Served frames leave nothing behind: the child's memory after 200 frames, and at every frame
// from the 10th on, is within a few MiB of its memory after 10. The frames are as large as
// the sample's (a frame's display readback alone is 225 KiB), so that memory kept for each
// served frame shows far beyond the margin.
TEST(ServeLoop, TheChildsMemoryStaysFlatOverManyFrames) {
    ServedScene s("serve-memory");
    auto child = s.start({}, {"--resolution", "320x180"});
    ASSERT_TRUE(child->waitForLine("SERVE READY", 60s).has_value());
    const fs::path out = s.folder / "again.png";
    constexpr std::uint64_t kMarginKiB = 4096;
    std::uint64_t after10 = 0, highest = 0;
    int highestFrame = 0;
    for (int frame = 1; frame <= 200; ++frame) {
        ASSERT_TRUE(child->writeInput(R"({"output":")" + out.string() + R"(","samples":2})" + "\n"));
        ASSERT_EQ(answer(*child).rfind("FRAME SAVED ", 0), 0u) << frame;
        const std::uint64_t resident = residentKiB(child->pid());
        if (frame == 10) after10 = resident;
        if (frame >= 10 && resident > highest) highest = resident, highestFrame = frame;
    }
    const std::uint64_t after200 = residentKiB(child->pid());
    ASSERT_GT(after10, 0u);
    EXPECT_LT(after200, after10 + kMarginKiB) << "after 10 frames " << after10 << " KiB, after 200 " << after200 << " KiB";
    EXPECT_LT(highest, after10 + kMarginKiB)
        << "after 10 frames " << after10 << " KiB, after " << highestFrame << " " << highest << " KiB";
    EXPECT_EQ(readImageWic(out).width, 320u);
    ASSERT_TRUE(child->writeInput("quit\n"));
    EXPECT_EQ(child->finish(), 0);
}
