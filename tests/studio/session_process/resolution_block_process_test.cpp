// The resolution block in a real studio under Xvfb: with an active card and the aspect locked
// at 16:9, a width typed into the block stores 1000 x 562 (the control channel agrees); the
// preset menu, the lock kept in viewer.ini, Fit render frame, a typed Display:Render ratio, and `studio resolution set`
// refreshing the block; the environment switch that keeps the single resolution button.
#include "studio_session.h"
#include "window_geometry.h"

#include "platform/os/ini_file.h"
#include "ui/render/resolution_block.h"
#include "support/visible_windows.h"

namespace {

using namespace studio_test;

TEST(ResolutionBlockProcess, TheBlockEditsTheActiveCardsSize) {
    StudioSession s;
    ASSERT_TRUE(s.x.running());
    StudioProject record;
    record.cameras.push_back(camera("Front"));
    record.cameras.back().camera.azimuth = 1.5f;
    const cli_test::ProjectFixture project = cli_test::writeProject("resolution-block", record);
    const json launched = s.result({"studio", "launch", project.project.string(), "--log", s.log.string()});
    s.pid = launched.value("pid", 0);
    ASSERT_GT(s.pid, 0) << s.logText();
    ASSERT_EQ(s.result({"studio", "wait", "--timeout", "120"}).value("sceneOpen", false), true) << s.logText();
    EXPECT_TRUE(s.waitForLog("RESOLUTION BLOCK built locked=1", 30s)) << s.logText();
    ASSERT_EQ(s.result({"studio", "camera", "select", "Front"})["selected"]["name"], "Front");
    const Geometry g = geometryOf(s.x, s.window("Halcyte"));
    const auto click = [&](int x, int y) {
        s.x.run("xdotool", {"mousemove", std::to_string(g.left + x), std::to_string(g.top + y), "click", "1"});
    };
    const auto keys = [&](std::vector<std::string> k) {
        k.insert(k.begin(), {"key", "--delay", "80"});
        s.x.run("xdotool", k);
    };
    // The block's places at this scale: the preset button on its first row, the width row
    // and the lock on the second (below the line of its labels), Fit on the third.
    const int presetX = 225, presetY = 153, widthX = 70, lockX = 208, fitX = 174, ratioX = 295;
    const int rowY = 185 + resolution_block::kLabelLine, fitY = 216 + resolution_block::kLabelLine;

    // Locked at 16:9: the typed width keeps the aspect.
    std::size_t from = s.logText().size();
    click(widthX, rowY);
    ASSERT_TRUE(s.waitForLog("NUMERIC ROW edit opened label=\"Output width\"", 20s, from)) << s.logText().substr(from);
    keys({"ctrl+a"});
    s.x.run("xdotool", {"type", "--delay", "60", "1000"});
    keys({"Return"});
    ASSERT_TRUE(s.waitForLog("RESOLUTION BLOCK edit field=width camera=0 size=1000x562 locked=1 from=project", 20s, from))
        << s.logText().substr(from);
    EXPECT_EQ(s.result({"studio", "resolution", "get"})["output"],
              (json{{"width", 1000}, {"height", 562}, {"fromCamera", true}}));

    // The preset menu: HD 720p is its second item.
    from = s.logText().size();
    ASSERT_TRUE(test_support::keysIntoMenu(s.x, [&] { click(presetX, presetY); }, {"Down", "Down", "Return"}));
    ASSERT_TRUE(s.waitForLog("RESOLUTION BLOCK preset=\"HD 720p\" camera=0 size=1280x720", 20s, from)) << s.logText().substr(from);
    EXPECT_TRUE(s.waitForLog("STATUS MESSAGE text=Front: output 1280 \xC3\x97 720 (final renders from this camera use it).", 20s, from));

    // The lock, kept in viewer.ini.
    from = s.logText().size();
    click(lockX, rowY);
    ASSERT_TRUE(s.waitForLog("RESOLUTION BLOCK lock=0 ratio=0", 20s, from)) << s.logText().substr(from);
    const fs::path ini = fs::path(s.home) / "config" / "halcyte" / "viewer.ini";
    EXPECT_EQ(ini_file::readString(ini, "viewer", "resolutionLock", ""), "0");

    // Fit render frame.
    from = s.logText().size();
    click(fitX, fitY);
    EXPECT_TRUE(s.waitForLog("RESOLUTION BLOCK fit frame=1 ratio=\"", 20s, from)) << s.logText().substr(from);

    // A ratio typed into the Display:Render row shows the frame at that size.
    from = s.logText().size();
    click(ratioX, fitY);
    ASSERT_TRUE(s.waitForLog("NUMERIC ROW edit opened label=\"Display:Render ratio\"", 20s, from)) << s.logText().substr(from);
    keys({"ctrl+a"});
    s.x.run("xdotool", {"type", "--delay", "60", "1:4"});
    keys({"Return"});
    ASSERT_TRUE(s.waitForLog("RESOLUTION BLOCK ratio typed=0.25 zoom=", 20s, from)) << s.logText().substr(from);
    const std::string typed = s.logText().substr(s.logText().find("RESOLUTION BLOCK ratio typed=", from));
    EXPECT_NE(typed.substr(0, typed.find('\n')).find(" shown=\"0.250:1\""), std::string::npos) << typed;

    // `studio resolution set` refreshes the block: the preset button shows the new preset.
    const auto presetPixels = [&] {
        std::vector<std::uint32_t> p;
        for (int x = presetX - 60; x < presetX + 20; x += 2) p.push_back(s.x.rootPixel(g.left + x, g.top + presetY));
        return p;
    };
    const std::vector<std::uint32_t> before = presetPixels();
    s.result({"studio", "resolution", "set", "1920", "1080"});
    bool changed = false;
    for (int i = 0; i < 50 && !changed; ++i, std::this_thread::sleep_for(100ms)) changed = presetPixels() != before;
    EXPECT_TRUE(changed);
    s.x.run("import", {"-window", "root", (fs::path(HALCYTE_TEST_BINARY_DIR) / "resolution-block.png").string()});
}

TEST(ResolutionBlockProcess, TheSwitchBeginningWithZeroKeepsTheSingleButton) {
    StudioSession s;
    ASSERT_TRUE(s.x.running());
    s.env["HALCYTE_RARAZEV_RESOLUTION_UI"] = "0ff";
    StudioProject record;
    record.cameras.push_back(camera("Front"));
    const cli_test::ProjectFixture project = cli_test::writeProject("resolution-block-off", record);
    const json launched = s.result({"studio", "launch", project.project.string(), "--log", s.log.string()});
    s.pid = launched.value("pid", 0);
    ASSERT_GT(s.pid, 0) << s.logText();
    ASSERT_EQ(s.result({"studio", "wait", "--frame", "--timeout", "120"}).value("sceneOpen", false), true) << s.logText();
    EXPECT_EQ(s.logText().find("RESOLUTION BLOCK built"), std::string::npos);
}

}  // namespace
