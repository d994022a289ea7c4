// The Environment tab in the real studio on the sample room lit by the physical sun and sky, as
// a new user meets it: the "Sun and Moon" section opened by its header, a drag on the "Sun
// elevation" row that moves the sun in the viewport and in `halcyte cli studio lighting get`,
// and "Scene: Interior" chosen from the scene button's list.
#include "studio_session.h"

#include <sstream>

#include "platform/wl/dc.h"
#include "support/live_process.h"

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

// The mean level of a box of a screenshot.
double meanLevel(const fs::path& png, int left, int top, int right, int bottom) {
    const std::unique_ptr<wl::Bitmap> image = wl::Bitmap::loadPng(png.string());
    if (!image) return -1;
    double sum = 0;
    long n = 0;
    for (int y = std::max(top, 0); y < bottom && y < image->height; ++y)
        for (int x = std::max(left, 0); x < right && x < image->width; ++x) {
            const std::uint32_t v = image->pixel(x, y);
            sum += ((v >> 16) & 0xFF) + ((v >> 8) & 0xFF) + (v & 0xFF);
            ++n;
        }
    return n ? sum / (3.0 * n) : -1;
}

}  // namespace

TEST(StudioEnvironmentProcess, TheSunRowsMoveTheSunAndTheSceneKindSetsTheBalance) {
    StudioSession s;
    ASSERT_TRUE(s.x.running());
    test_support::ProcessOptions options;
    options.setEnv = s.env;
    const fs::path project = fs::canonical(kSampleFolder / "interior.pstudio");
    test_support::LiveProcess studio(test_support::halcyteBinary(), {project.string()}, options);
    s.pid = studio.pid();
    ASSERT_TRUE(studio.waitForLine("FIRST FRAME scene=", std::chrono::seconds(90)));
    auto lighting = [&] { return s.result({"studio", "lighting", "get"})["lighting"]; };
    // The physical sun and sky light the room.
    s.result({"studio", "lighting", "set", "skyMode=1", "physicalSunSky=1", "sunIntensity=1", "sunElevation=20"});
    const std::string window = s.window("Halcyte");
    ASSERT_FALSE(window.empty());
    const Geometry g = geometryOf(s.x, window);
    // The tab's panel stands at (W - 331, 105); "Environment state" is open (header 32, row 30,
    // gap 8), then the open "Lighting presets", which a click on its header closes (42 then),
    // then the closed "Sky" (42) and "Sun and Moon" headers.
    const int panelX = g.left + g.width - 331, panelY0 = g.top + 105;
    s.x.run("xdotool", {"mousemove", std::to_string(panelX + 100), std::to_string(panelY0 + 70 + 16), "click", "1"});
    std::this_thread::sleep_for(300ms);
    const int panelY = panelY0 + 42;
    s.x.run("xdotool", {"mousemove", std::to_string(panelX + 100), std::to_string(panelY + 70 + 42 + 21), "click", "1"});
    std::this_thread::sleep_for(500ms);
    const fs::path before = fs::path(HALCYTE_TEST_BINARY_DIR) / "environment-sun-before.png";
    s.x.run("import", {"-window", "root", before.string()});

    // "Sun elevation": below Sun intensity (50), Sun position (32) and Sun azimuth (50); its value
    // box is the right half of the row's first 32 pixels. Drag it to the right.
    const json start = lighting();
    const int rowX = panelX + 6 + 240, rowY = panelY + 70 + 42 + 32 + 50 + 32 + 50 + 16;
    s.x.run("xdotool", {"mousemove", std::to_string(rowX), std::to_string(rowY)});
    s.x.run("xdotool", {"mousedown", "1"});
    for (int dx = 4; dx <= 240; dx += 12) s.x.run("xdotool", {"mousemove", std::to_string(rowX + dx), std::to_string(rowY)});
    s.x.run("xdotool", {"mouseup", "1"});
    for (int i = 0; i < 100 && lighting()["sunElevation"] == start["sunElevation"]; ++i) std::this_thread::sleep_for(100ms);
    const json dragged = lighting();
    EXPECT_GT(dragged["sunElevation"].get<double>(), start["sunElevation"].get<double>() + 0.5) << dragged.dump();
    // The viewport (343, 216, 914 x 514 at this size) shows the higher sun.
    const fs::path after = fs::path(HALCYTE_TEST_BINARY_DIR) / "environment-sun-after.png";
    const int vx = g.left + 343, vy = g.top + 216;
    const double was = meanLevel(before, vx, vy, vx + 914, vy + 514);
    double now = was;
    for (int i = 0; i < 60 && std::fabs(now - was) < 1.0; ++i) {
        std::this_thread::sleep_for(250ms);
        s.x.run("import", {"-window", "root", after.string()});
        now = meanLevel(after, vx, vy, vx + 914, vy + 514);
    }
    EXPECT_GE(std::fabs(now - was), 1.0) << was << " -> " << now;

    // Sky opens above the sun; its scene button is the section's last control.
    s.x.run("xdotool", {"mousemove", std::to_string(panelX + 100), std::to_string(panelY + 70 + 21), "click", "1"});
    std::this_thread::sleep_for(500ms);
    const int sceneY = panelY + 70 + 32 + 32 + 50 + 50 + 50 + 50 + 32 + 32 + 50 + 16;
    s.x.run("xdotool", {"mousemove", std::to_string(panelX + 100), std::to_string(sceneY), "click", "1"});
    std::this_thread::sleep_for(400ms);
    s.x.run("xdotool", {"key", "End", "Return"});
    EXPECT_TRUE(studio.waitForLine("SCENE KIND set interior=1 detected=0 balance=0", std::chrono::seconds(30)));
    s.x.run("import", {"-window", "root", (fs::path(HALCYTE_TEST_BINARY_DIR) / "environment-scene-kind.png").string()});

    // The presets open again above the sky; "Noon" is the first tile of the grid's second row.
    s.x.run("xdotool", {"mousemove", std::to_string(panelX + 100), std::to_string(panelY0 + 70 + 16), "click", "1"});
    std::this_thread::sleep_for(300ms);
    s.x.run("xdotool", {"mousemove", std::to_string(panelX + 60), std::to_string(panelY0 + 70 + 32 + 20 + 48), "click", "1"});
    EXPECT_TRUE(studio.waitForLine("LIGHTING PRESET Noon ", std::chrono::seconds(30)));
    s.x.run("import", {"-window", "root", (fs::path(HALCYTE_TEST_BINARY_DIR) / "environment-presets.png").string()});

    ::kill(studio.pid(), SIGTERM);
    EXPECT_TRUE(studio.waitForLine("EXIT END normal"));
}
