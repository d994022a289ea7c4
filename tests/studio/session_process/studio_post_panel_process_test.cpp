// The post-processing panel in the real studio on the sample room, as a new user meets it:
// the "Color correction" tab shows the panel, the Look menu's "Warm interior" sets the look
// (the viewport keeps accumulating, one undo step restores every word), a curve is dragged
// in the curves editor and saved as points, and a 33³ LUT is loaded through the file dialog.
#include "studio_session.h"

#include <memory>
#include <sstream>

#include "platform/wl/dc.h"
#include "support/live_process.h"
#include "support/peer_tools.h"

namespace {

using namespace studio_test;

const fs::path kSampleFolder = fs::path(HALCYTE_TEST_BINARY_DIR) / ".." / ".." / ".." / "samples" / "interior";

struct Geometry {
    int left = 0, top = 0, width = 0, height = 0;
};
Geometry geometryOf(XvfbServer& x, const std::string& window) {
    std::string out;
    x.run("xdotool", {"getwindowgeometry", "--shell", window}, &out);
    Geometry g;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("X=")) g.left = std::stoi(line.substr(2));
        if (line.starts_with("Y=")) g.top = std::stoi(line.substr(2));
        if (line.starts_with("WIDTH=")) g.width = std::stoi(line.substr(6));
        if (line.starts_with("HEIGHT=")) g.height = std::stoi(line.substr(7));
    }
    return g;
}

struct PostStudio {
    StudioSession s;
    std::unique_ptr<test_support::LiveProcess> studio;
    Geometry g;

    bool start(const fs::path& project) {
        if (!s.x.running()) return false;
        test_support::ProcessOptions options;
        options.setEnv = s.env;
        studio = std::make_unique<test_support::LiveProcess>(test_support::halcyteBinary(), std::vector<std::string>{project.string()},
                                                              options);
        s.pid = studio->pid();
        if (!studio->waitForLine("FIRST FRAME scene=", std::chrono::seconds(90))) return false;
        const std::string window = s.window("Halcyte");
        if (window.empty()) return false;
        g = geometryOf(s.x, window);
        return true;
    }
    void click(int x, int y, const char* button = "1") {
        s.x.run("xdotool", {"mousemove", std::to_string(g.left + x), std::to_string(g.top + y), "click", button});
    }
    void shot(const std::string& name) {
        s.x.run("import", {"-window", "root", (fs::path(HALCYTE_TEST_BINARY_DIR) / name).string()});
    }
    json lighting() { return s.result({"studio", "lighting", "get"})["lighting"]; }
    bool quit() {
        ::kill(studio->pid(), SIGTERM);
        return studio->waitForLine("EXIT END normal").has_value();
    }
};

}  // namespace

TEST(StudioPostPanelProcess, LookCurveAndLutAsANewUserMeetsThem) {
    PostStudio p;
    ASSERT_TRUE(p.start(fs::canonical(kSampleFolder / "interior.pstudio")));
    const json original = p.lighting();
    // The left tabs stand at y 70..105: "Color correction" from x 80 to 219. The panel below
    // shows its closed sections; "Color correction state" opens on its header and shows the
    // state row (30) and the Look button (32).
    p.click(150, 87);
    p.click(100, 105 + 16);
    std::this_thread::sleep_for(500ms);
    p.shot("post-panel-state.png");

    // Look ▸ "Warm interior", the third entry.
    const long samplesBefore = p.s.result({"studio", "state"})["viewport"]["samples"].get<long>();
    p.click(200, 105 + 32 + 30 + 16);
    std::this_thread::sleep_for(500ms);
    p.s.x.run("xdotool", {"key", "Down", "Down", "Down", "Return"});
    ASSERT_TRUE(p.studio->waitForLine("POST LOOK 2", std::chrono::seconds(30)));
    const json look = p.lighting();
    ASSERT_TRUE(look.contains("lutPath")) << look.dump();
    EXPECT_TRUE(look["lutPath"].get<std::string>().ends_with("looks/warm-interior.cube")) << look["lutPath"];
    EXPECT_NEAR(look["vignetteAmount"].get<double>(), 0.15, 1e-6);
    EXPECT_EQ(look.value("curveMasterCount", 0.0), 0.0);
    // Only post words changed: the accumulated samples are kept.
    std::this_thread::sleep_for(300ms);
    EXPECT_GE(p.s.result({"studio", "state"})["viewport"]["samples"].get<long>(), samplesBefore);
    p.shot("post-panel-look.png");

    // One Ctrl+Z restores every word.
    p.s.x.run("xdotool", {"key", "ctrl+z"});
    json undone = p.lighting();
    for (int i = 0; i < 50 && undone != original; ++i) {
        std::this_thread::sleep_for(100ms);
        undone = p.lighting();
    }
    EXPECT_EQ(undone, original);

    // "Curves" (the fifth header below the open state section, 42 apart) opens the channel
    // button (32) and the editor (260, its graph inset by 10 on every side).
    p.click(100, 228 + 4 * 42);
    std::this_thread::sleep_for(500ms);
    const int editorTop = 228 + 4 * 42 - 16 + 32 + 32;
    const int graphLeft = 6 + 10, graphBottom = editorTop + 250, graphWidth = 280, graphHeight = 240;
    const int x = graphLeft + graphWidth / 2, y = graphBottom - graphHeight / 2;
    p.s.x.run("xdotool", {"mousemove", std::to_string(p.g.left + x), std::to_string(p.g.top + y), "mousedown", "1"});
    for (int dy = 6; dy <= 60; dy += 6)
        p.s.x.run("xdotool", {"mousemove", std::to_string(p.g.left + x), std::to_string(p.g.top + y - dy)});
    p.s.x.run("xdotool", {"mouseup", "1"});
    ASSERT_TRUE(p.studio->waitForLine("CURVES EDIT channel=0 points=3", std::chrono::seconds(30)));
    p.shot("post-panel-curve.png");
    // The project writer's lighting object carries the points.
    const json words = p.lighting();
    EXPECT_EQ(words.value("curveMasterCount", 0.0), 3.0) << words.dump();
    EXPECT_NEAR(words.value("curveMasterX2", 0.0), 0.5, 0.05);
    EXPECT_NEAR(words.value("curveMasterY2", 0.0), 0.75, 0.05);

    // "LUT (.cube)" (the fourth header; Curves closes first): "Load LUT..." through the file
    // dialog with a 33³ file.
    p.click(100, 228 + 4 * 42);
    p.click(100, 228 + 3 * 42);
    std::this_thread::sleep_for(500ms);
    const fs::path lut = fs::path(HALCYTE_TEST_BINARY_DIR) / ".." / ".." / ".." / "assets" / "looks" / "neutral.cube";
    std::ofstream(p.s.answerFile) << fs::canonical(lut).string() << "\n";
    p.click(150, 228 + 3 * 42 + 16 + 16);
    json loaded = p.lighting();
    for (int i = 0; i < 100 && !loaded.contains("lutPath"); ++i) {
        std::this_thread::sleep_for(100ms);
        loaded = p.lighting();
    }
    ASSERT_TRUE(loaded.contains("lutPath")) << loaded.dump();
    EXPECT_TRUE(loaded["lutPath"].get<std::string>().ends_with("neutral.cube"));
    std::this_thread::sleep_for(300ms);
    p.shot("post-panel-lut.png");
    EXPECT_TRUE(p.quit());
}
