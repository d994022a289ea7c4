// Scenes that fail to open, as the real program meets them: at start-up without a display
// (the studio falls back to its empty screen and no box waits for an answer nobody can
// give), and from a running studio on a private X server through `halcyte cli studio open`
// (the studio stays up, restores the scene it showed and says why in a box).

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>
#include <filesystem>
#include <string>
#include <vector>

#include "studio_session.h"
#include "support/live_process.h"
#include "support/loopback_port.h"
#include "support/process_driver.h"
#include "support/scene_writer.h"

namespace fs = std::filesystem;
using namespace test_support;
using namespace std::chrono_literals;

namespace {

// A scene whose files read but whose geometry the GPU cannot hold under the drill's small
// memory budget.
fs::path writeHeavyScene(const fs::path& folder, std::uint32_t side) {
    scene_writer::writeScene(folder, scene_writer::makeHeavyGridScene(side));
    return folder / "scene.pgr";
}

// The drill: allocations past a small budget fail, as on a card other programs fill.
constexpr const char* kSmallBudget = "oom_past_budget=1,budget_mb=160";
constexpr std::uint32_t kHeavySide = 700;

// A project that opens the cube scene with the viewport denoiser off: the drill's budget
// holds the scene, not the denoiser's images as well.
StudioProject quietProject() {
    StudioProject project;
    project.viewportDenoiser = false;
    return project;
}

ProcessOptions headless(const std::string& home) {
    ProcessOptions options = headlessStudio(home);
    options.setEnv["HALCYTE_SGPU_FAULTS"] = kSmallBudget;
    return options;
}

}  // namespace

TEST(StudioOpenFailureProcess, AStartWithoutADisplayFallsBackToTheEmptyStudioWithoutABox) {
    const fs::path folder = freshFolder("open-failure-start");
    const fs::path heavy = writeHeavyScene(folder / "heavy", kHeavySide);
    const cli_test::ProjectFixture light = cli_test::writeProject("open-light", quietProject());
    struct Case {
        std::string name, path, line;
    };
    const std::vector<Case> cases = {
        {"a project that is not there", (folder / "missing.pstudio").string(), "EMPTY READY offline ms="},
        {"a scene the GPU cannot hold", heavy.string(), "SCENE FAILED, returning to the empty studio: "},
        {"a scene that fits", light.project.string(), "FIRST FRAME scene="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiveProcess studio(halcyteBinary(), {c.path, "--offline"}, headless(freshFolder("open-failure-home")));
        const auto line = studio.waitForLine(c.line, std::chrono::seconds(90));
        ASSERT_TRUE(line);
        if (c.line.starts_with("SCENE FAILED")) {
            EXPECT_TRUE(studio.waitForLine("EMPTY READY offline ms=", std::chrono::seconds(60)));
        }
        ::kill(studio.pid(), SIGTERM);
        EXPECT_TRUE(studio.waitForLine("EXIT END normal"));
        EXPECT_EQ(studio.finish(), 0);
    }

    // With an explicit Live Link port there is no empty studio to fall back to.
    ProcessOptions options = headless(freshFolder("open-failure-port"));
    const std::string port = std::to_string(test_support::freeLoopbackPort());
    const ProcessResult ended = runProcess(halcyteBinary(), {heavy.string(), "--live-port=" + port}, options);
    EXPECT_EQ(ended.exitCode, 1) << ended.out << ended.err;
    EXPECT_NE(ended.err.find("This scene needs more memory than this computer has"), std::string::npos) << ended.err;
    EXPECT_EQ(ended.out.find("SCENE FAILED"), std::string::npos);
}

TEST(StudioOpenFailureProcess, ARefusedSceneFromARunningStudioRestoresTheSceneItShowed) {
    studio_test::StudioSession s;
    ASSERT_TRUE(s.x.running());
    const cli_test::ProjectFixture good = cli_test::writeProject("open-good", quietProject());
    const cli_test::ProjectFixture other = cli_test::writeProject("open-other", quietProject());
    const cli_test::ProjectFixture broken = cli_test::writeProject("open-broken", StudioProject());
    writeHeavyScene(broken.scene.parent_path(), kHeavySide);
    s.env["HALCYTE_SGPU_FAULTS"] = kSmallBudget;

    const studio_test::json launched = s.result({"studio", "launch", good.project.string(), "--log", s.log.string()});
    s.pid = launched.value("pid", 0);
    ASSERT_GT(s.pid, 0) << s.logText();
    ASSERT_EQ(s.result({"studio", "wait", "--frame", "--timeout", "120"})["sceneOpen"], true) << s.logText();

    // The heavy project reads, so the open is taken; its session fails while it builds.
    EXPECT_EQ(s.result({"studio", "open", broken.project.string()}).value("openPending", false), true);
    ASSERT_TRUE(s.waitForLog("SCENE SWITCH FAILED, restoring previous project: ", 90s)) << s.logText();

    // The box says why; the scene the studio showed comes back behind it.
    std::string box;
    for (int i = 0; i < 100 && box.empty(); ++i, std::this_thread::sleep_for(100ms)) box = s.window("^Halcyte$");
    ASSERT_FALSE(box.empty()) << "the box over the studio";
    s.x.run("import", {"-window", "root", (fs::path(HALCYTE_TEST_BINARY_DIR) / "studio-open-failure.png").string()});
    // The box has the focus: Enter answers it.
    s.x.run("xdotool", {"windowfocus", "--sync", box});
    ASSERT_EQ(s.x.run("xdotool", {"key", "Return"}), 0);
    const std::string firstFrame = "FIRST FRAME scene=" + good.scene.string();
    bool restored = false;
    for (int i = 0; i < 600 && !restored; ++i, std::this_thread::sleep_for(100ms)) {
        const std::string log = s.logText();
        restored = log.find(firstFrame) != log.rfind(firstFrame);
    }
    EXPECT_TRUE(restored) << s.logText();

    // A good project opens afterwards.
    EXPECT_EQ(s.result({"studio", "open", other.project.string()}).value("openPending", false), true);
    EXPECT_TRUE(s.waitForLog("FIRST FRAME scene=" + other.scene.string(), 60s)) << s.logText();
    const studio_test::json quit = s.result({"studio", "quit", "--discard", "--wait"});
    EXPECT_EQ(quit.value("exitCode", -1), 0) << quit.dump();
}
