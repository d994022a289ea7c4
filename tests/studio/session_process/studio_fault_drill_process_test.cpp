// The device-removal drill of a real studio without a display: HALCYTE_SGPU_FAULTS names
// the phase, the studio removes its own device there and recovers in place.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "support/live_process.h"
#include "support/process_driver.h"
#include "support/scene_writer.h"
#include "studio_display.h"

namespace fs = std::filesystem;
using namespace test_support;

TEST(StudioFaultDrillProcess, TheNamedPhaseRemovesTheDeviceAndTheStudioRecovers) {
    const fs::path folder = freshFolder("fault-drill");
    scene_writer::writeScene(folder / "scene", scene_writer::makeCubeScene());
    const std::string scene = (folder / "scene" / "scene.pgr").string();
    const std::string home = freshFolder("fault-drill-home");
    ProcessOptions options = headlessStudio(home);
    keepEndlessViewport(home);  // the fault comes twenty frames into the view, which then draws on
    options.setEnv["HALCYTE_SGPU_FAULTS"] = "qa=navigate,once=1";
    LiveProcess studio(halcyteBinary(), {scene, "--offline"}, options);
    ASSERT_TRUE(studio.waitForLine("FIRST FRAME scene=" + scene, std::chrono::seconds(90)));
    // The first answer starts the orbit preview; twenty frames later, while it swings, the device goes.
    ASSERT_TRUE(studio.waitForLine("QA FAULT device removed phase=navigate", std::chrono::seconds(90)));
    ASSERT_TRUE(studio.waitForLine("GPU RECOVERY READY reason=", std::chrono::seconds(90)));
    // A single removal was asked for: the reopened scene keeps drawing.
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(studio.waitForLine("VIEWER STATUS ", std::chrono::seconds(30)));
    for (const std::string& line : studio.lines()) EXPECT_EQ(line.find("phase=idle"), std::string::npos) << line;
    ::kill(studio.pid(), SIGTERM);
    EXPECT_TRUE(studio.waitForLine("EXIT END normal"));
    EXPECT_EQ(studio.finish(), 0);
}
