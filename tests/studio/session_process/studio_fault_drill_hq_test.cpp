// The drill's "hq" phase in a real studio under Xvfb: a high-quality render started through
// `halcyte cli studio render start` loses the device once it has 8 samples; the waiting
// client is answered (canceled, nothing saved), the capture notes the running render and the studio
// reopens its scene in place and draws on.
#include "studio_session.h"

namespace {

using namespace studio_test;

}  // namespace

TEST(StudioFaultDrillHq, ADeviceLostDuringAHighQualityRenderIsRecoveredInPlace) {
    StudioSession s;
    ASSERT_TRUE(s.x.running());
    s.env["HALCYTE_SGPU_FAULTS"] = "qa=hq,once=1";
    const fs::path folder = test_support::freshFolder("fault-drill-hq");
    scene_writer::writeScene(folder / "scene", scene_writer::makeCubeScene());
    StudioProject project;
    project.scenePath = folder / "scene" / "scene.pgr";
    project.finalDenoiserOidn = false;
    storage::writeStudioProjectFile(folder / "cube.pstudio", project);
    const json launched = s.result({"studio", "launch", (folder / "cube.pstudio").string(), "--log", s.log.string()});
    s.pid = launched.value("pid", 0);
    ASSERT_GT(s.pid, 0) << s.logText();
    ASSERT_EQ(s.result({"studio", "wait", "--frame", "--timeout", "120"})["sceneOpen"], true) << s.logText();

    const fs::path output = folder / "renders" / "still.png";
    // The waiting client learns that the render ended unsaved.
    const cli_test::CliRun render =
        s.cli({"studio", "render", "start", "--output", output.string(), "--samples", "64", "--wait"});
    EXPECT_EQ(render.exitCode, 1) << render.out << render.err;
    const json answer = json::parse(render.out, nullptr, false);
    ASSERT_TRUE(answer.is_object()) << render.out;
    EXPECT_EQ(answer["error"]["message"], "the render was not saved: canceled") << render.out;
    EXPECT_FALSE(fs::exists(output));
    ASSERT_TRUE(s.waitForLog("QA FAULT device removed phase=hq")) << s.logText();
    ASSERT_TRUE(s.waitForLog(" hq=1 background=0 journal_chars=")) << s.logText();
    ASSERT_TRUE(s.waitForLog("GPU RECOVERY READY reason=", 90s)) << s.logText();
    // A single removal was asked for: the reopened scene keeps drawing.
    const std::size_t ready = s.logText().rfind("GPU RECOVERY READY");
    bool drawing = false;
    for (int i = 0; i < 300 && !drawing; ++i, std::this_thread::sleep_for(100ms))
        drawing = s.logText().find("VIEWER STATUS", ready) != std::string::npos;
    EXPECT_TRUE(drawing) << s.logText();
    EXPECT_EQ(s.logText().find("HIGH QUALITY SAVED"), std::string::npos);

    const json quit = s.result({"studio", "quit", "--discard", "--wait"});
    EXPECT_EQ(quit.value("exitCode", -1), 0) << quit.dump() << s.logText();
}
