// The drill's "hq" phase in a real studio under Xvfb: a high-quality render started through
// `halcyte cli studio render start` loses the device once it has 8 samples. The studio
// reopens its scene in place and traces the render again, once: a single loss still saves the
// picture; a second loss in the same render ends it with the driver-reset box, and the
// waiting client is told why.
#include "studio_session.h"

#include "studio/recovery/render.h"

namespace {

using namespace studio_test;

struct DrillStudio {
    StudioSession s;
    fs::path folder;

    // A studio on a cube scene with the drill's text; false when it did not show a frame.
    bool start(const std::string& faults, const std::string& name) {
        s.env["HALCYTE_SGPU_FAULTS"] = faults;
        // The recovered view is checked to draw on, at a quarter of its size and never denoised
        // at rest: that it draws is read, never what it shows.
        keepEndlessViewportWithoutIdleDenoise(s.home);
        s.env["HALCYTE_INTERACTIVE_RESOLUTION"] = "viewport-25";
        folder = test_support::freshFolder(name);
        scene_writer::writeScene(folder / "scene", scene_writer::makeCubeScene());
        StudioProject project;
        project.scenePath = folder / "scene" / "scene.pgr";
        project.finalDenoiserOidn = false;
        storage::writeStudioProjectFile(folder / "cube.pstudio", project);
        const json launched = s.result({"studio", "launch", (folder / "cube.pstudio").string(), "--log", s.log.string()});
        s.pid = launched.value("pid", 0);
        return s.pid > 0 && s.result({"studio", "wait", "--frame", "--timeout", "120"})["sceneOpen"] == true;
    }
    // The studio draws again after the last recovery.
    bool drawsAfterRecovery() {
        for (int i = 0; i < 300; ++i, std::this_thread::sleep_for(100ms)) {
            const std::string log = s.logText();
            const std::size_t ready = log.rfind("GPU RECOVERY READY");
            if (ready != std::string::npos && log.find("VIEWER STATUS", ready) != std::string::npos) return true;
        }
        return false;
    }
    std::size_t count(const std::string& text) const {
        const std::string log = s.logText();
        std::size_t n = 0;
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    }
};

}  // namespace

TEST(StudioFaultDrillHq, ARenderThatLosesTheDeviceOnceIsTracedAgainAndSaved) {
    DrillStudio d;
    ASSERT_TRUE(d.s.x.running());
    ASSERT_TRUE(d.start("qa=hq,once=1", "fault-drill-hq")) << d.s.logText();
    const fs::path output = d.folder / "renders" / "still.png";
    // The render at the studio's own output size (1920 x 1080, which it renders itself rather
    // than in a batch child) traces 9 of the 12 samples asked: the device is lost at the eighth,
    // and the render traced again is the smallest that still gets there.
    const cli_test::CliRun render =
        d.s.cli({"studio", "render", "start", "--output", output.string(), "--samples", "12", "--wait"});
    EXPECT_EQ(render.exitCode, 0) << render.out << render.err << d.s.logText();
    EXPECT_TRUE(fs::exists(output));
    EXPECT_EQ(d.count("QA FAULT device removed phase=hq"), 1u);
    EXPECT_EQ(d.count(" hq=1 background=0 journal_chars="), 1u);
    EXPECT_EQ(d.count("HIGH QUALITY interrupted output=" + output.string() + " (the GPU recovery restarts it)"), 1u);
    EXPECT_EQ(d.count("GPU RECOVERY high-quality render restarted queue_index=18446744073709551615"), 1u);
    EXPECT_EQ(d.count("HIGH QUALITY START output=" + output.string()), 2u);
    EXPECT_EQ(d.count("HIGH QUALITY SAVED " + output.string() + " samples="), 1u) << d.s.logText();
    EXPECT_TRUE(d.drawsAfterRecovery()) << d.s.logText();
    const json quit = d.s.result({"studio", "quit", "--discard", "--wait"});
    EXPECT_EQ(quit.value("exitCode", -1), 0) << quit.dump() << d.s.logText();
}

TEST(StudioFaultDrillHq, ASecondLossInTheSameRenderEndsItWithTheDriverResetBox) {
    DrillStudio d;
    ASSERT_TRUE(d.s.x.running());
    ASSERT_TRUE(d.start("qa=hq", "fault-drill-hq-twice")) << d.s.logText();
    const fs::path output = d.folder / "renders" / "still.png";
    const cli_test::CliRun render =
        d.s.cli({"studio", "render", "start", "--output", output.string(), "--samples", "64", "--wait"});
    EXPECT_EQ(render.exitCode, 1) << render.out << render.err;
    const json answer = json::parse(render.out, nullptr, false);
    ASSERT_TRUE(answer.is_object()) << render.out;
    EXPECT_EQ(answer["error"]["message"], "the render was not saved: " + std::string(kRenderResetTwiceText)) << render.out;
    EXPECT_FALSE(fs::exists(output));
    EXPECT_EQ(d.count("QA FAULT device removed phase=hq"), 2u);
    EXPECT_EQ(d.count("GPU RECOVERY high-quality render restarted queue_index="), 1u);
    EXPECT_EQ(d.count("HIGH QUALITY interrupted output=" + output.string() + " (the GPU recovery ends it)"), 1u);
    EXPECT_EQ(d.count("GPU RECOVERY high-quality render not restarted (the GPU reset twice during it) "
                      "queue_index=18446744073709551615"),
              1u);

    // The box says why over the studio; Enter closes it and the viewport draws on.
    std::string box;
    for (int i = 0; i < 100 && box.empty(); ++i, std::this_thread::sleep_for(100ms)) box = d.s.window("^Halcyte$");
    ASSERT_FALSE(box.empty()) << "the box over the studio" << d.s.logText();
    d.s.x.run("import", {"-window", "root", (fs::path(HALCYTE_TEST_BINARY_DIR) / "studio-render-reset-twice.png").string()});
    d.s.x.run("xdotool", {"windowfocus", "--sync", box});
    ASSERT_EQ(d.s.x.run("xdotool", {"key", "Return"}), 0);
    EXPECT_TRUE(d.drawsAfterRecovery()) << d.s.logText();
    EXPECT_EQ(d.count("HIGH QUALITY SAVED "), 0u);
    const json quit = d.s.result({"studio", "quit", "--discard", "--wait"});
    EXPECT_EQ(quit.value("exitCode", -1), 0) << quit.dump() << d.s.logText();
}
