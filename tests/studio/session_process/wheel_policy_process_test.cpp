// The mouse-wheel policy in a real studio under Xvfb: a wheel turn over a numeric row of the
// Render settings panel scrolls the panel and leaves the value (read back through
// `studio lighting get`); with Ctrl held the row takes it.
#include "studio_session.h"
#include "sample_project.h"
#include "window_geometry.h"

#include "storage/project_file.h"

namespace {

using namespace studio_test;

TEST(WheelPolicyProcess, AWheelTurnScrollsTheRenderSettingsPanelUnlessCtrlIsHeld) {
    StudioSession s;
    ASSERT_TRUE(s.x.running());
    const fs::path folder = test_support::freshFolder("wheel-policy");
    StudioProject room = storage::loadStudioProject(fs::canonical(kSampleProject));
    room.scenePath = fs::canonical(kSampleProject.parent_path() / "scene.pgr");
    const fs::path project = folder / "room.pstudio";
    storage::writeStudioProjectFile(project, room);
    const json launched = s.result({"studio", "launch", project.string(), "--log", s.log.string()});
    s.pid = launched.value("pid", 0);
    ASSERT_GT(s.pid, 0) << s.logText();
    ASSERT_EQ(s.result({"studio", "wait", "--frame", "--timeout", "600"})["sceneOpen"], true) << s.logText();
    EXPECT_TRUE(s.waitForLog("WHEEL POLICY installed", 30s));
    const Geometry g = geometryOf(s.x, s.window("Halcyte"));
    const auto xdo = [&](const std::vector<std::string>& args) { return s.x.run("xdotool", args); };
    const auto at = [&](int x, int y) { return std::vector<std::string>{"mousemove", std::to_string(g.left + x), std::to_string(g.top + y)}; };
    // A strip of the panel's pixels across the Path depth row's label.
    const int rowX = 230, rowY = 737;
    const auto strip = [&] {
        std::vector<std::uint32_t> pixels;
        for (int y = rowY - 12; y <= rowY + 12; y += 4)
            for (int x = 14; x < 130; x += 5) pixels.push_back(s.x.rootPixel(g.left + x, g.top + y));
        return pixels;
    };
    const auto depth = [&] { return s.result({"studio", "lighting", "get"})["lighting"]["pathDepth"]; };

    // The Render settings tab; its panel shows once the strip stops changing.
    const std::vector<std::uint32_t> camera = strip();
    auto tab = at(275, 87);
    tab.insert(tab.end(), {"click", "1"});
    xdo(tab);
    std::vector<std::uint32_t> shown = strip();
    for (int i = 0; i < 100 && shown == camera; ++i, std::this_thread::sleep_for(100ms)) shown = strip();
    ASSERT_NE(shown, camera);
    for (std::vector<std::uint32_t> next; (next = strip()) != shown; std::this_thread::sleep_for(200ms)) shown = next;
    // With Ctrl the row under the pointer takes the turn.
    const json start = depth();
    const std::size_t from = s.logText().size();
    auto ctrlWheel = at(rowX, rowY);
    ctrlWheel.insert(ctrlWheel.end(), {"keydown", "ctrl", "click", "4", "keyup", "ctrl"});
    xdo(ctrlWheel);
    ASSERT_TRUE(s.waitForLog("NUMERIC ROW ctrl-wheel value=", 20s, from)) << s.logText().substr(from);
    const json changed = depth();
    EXPECT_NE(changed, start);
    EXPECT_EQ(strip(), shown) << "the panel stays";

    // Without it the panel scrolls and the row keeps its value.
    auto wheel = at(rowX, rowY);
    wheel.insert(wheel.end(), {"click", "5"});
    xdo(wheel);
    bool scrolled = false;
    for (int i = 0; i < 50 && !scrolled; ++i, std::this_thread::sleep_for(100ms)) scrolled = strip() != shown;
    EXPECT_TRUE(scrolled) << "the panel scrolls";
    EXPECT_EQ(depth(), changed) << "the row keeps its value";
}

}  // namespace
