// The lighting presets of the Tools menu in the real studio on the sample room, tried as a
// new user would: Alt+T, the "Lighting presets" submenu and "Golden hour" by their first
// letters. The log's LIGHTING PRESET line and `halcyte cli studio lighting get` tell what
// was applied, and one Ctrl+Z takes the whole mood back.
#include "shared_look_sample.h"
#include "sample_project.h"
#include "studio_session.h"

#include "support/live_process.h"

namespace {

using namespace studio_test;

}  // namespace

TEST(StudioLightingPresetsProcess, ToolsLightingPresetsGoldenHourAppliesThatMoodAndCtrlZTakesItBack) {
    StudioSession s;
    ASSERT_TRUE(s.x.running());
    test_support::ProcessOptions options;
    options.setEnv = s.env;
    const fs::path project = sharedLookSample(kSampleFolder, "lighting-presets");
    test_support::LiveProcess studio(test_support::halcyteBinary(), {project.string()}, options);
    s.pid = studio.pid();
    ASSERT_TRUE(studio.waitForLine("FIRST FRAME scene=", std::chrono::seconds(90)));
    auto lighting = [&] { return s.result({"studio", "lighting", "get"})["lighting"]; };
    const json before = lighting();
    ASSERT_TRUE(before.contains("temperature") && before.contains("skyTurbidity")) << before.dump();

    s.x.run("xdotool", {"key", "alt+t"});
    s.x.run("xdotool", {"key", "--delay", "200", "l", "g"});
    const auto line = studio.waitForLine("LIGHTING PRESET Golden hour", std::chrono::seconds(30));
    ASSERT_TRUE(line);
    EXPECT_NE(line->find(" clouds="), std::string::npos) << *line;
    const json applied = lighting();
    EXPECT_EQ(applied["temperature"], 4100);
    EXPECT_EQ(applied["skyTurbidity"], 3);
    EXPECT_EQ(applied["physicalSunSky"], 1);
    EXPECT_EQ(applied["whiteBalanceEnabled"], 0);
    EXPECT_EQ(applied["exposure"], before["exposure"]) << "exposure stays as it is";
    // Without the geolocation the mood's own sun: 9 degrees up, from 268 degrees on the compass.
    EXPECT_NEAR(applied["sunElevation"].get<double>(), 9.0, 0.5);
    ASSERT_TRUE(studio.waitForLine("UNDO RECORD \"Lighting preset\"", std::chrono::seconds(30)));

    s.x.run("xdotool", {"key", "ctrl+z"});
    ASSERT_TRUE(studio.waitForLine("UNDO APPLY \"Lighting preset\"", std::chrono::seconds(30)));
    const json undone = lighting();
    EXPECT_EQ(undone["temperature"], before["temperature"]);
    EXPECT_EQ(undone["sunElevation"], before["sunElevation"]);

    const json quit = s.result({"studio", "quit", "--discard", "--wait"});
    EXPECT_EQ(quit.value("exitCode", -1), 0) << quit.dump();
}
