// The transform gizmo in the real studio on a private X server, driven by xdotool on the
// sample room: the tool keys reach it (their status texts) and the tool outlives a redraw of
// the tool strip (the focus pick's T, as any label refresh), Ctrl+click selects the object
// under the cursor, which the Move tool then names, the overlay shows the gizmo's arrows on a
// screenshot, dragging the red arrow moves the object (and the gizmo with it), and N opens the
// Transform type-in; the drag is one undo step, which Ctrl+Z takes back.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "platform/wl/dc.h"
#include "sample_project.h"
#include "support/live_process.h"
#include "support/process_driver.h"
#include "studio_display.h"
#include "xvfb_server.h"

namespace fs = std::filesystem;
using namespace test_support;

namespace {

struct Pixels {
    int count = 0;
    double x = 0, y = 0;  // centroid
    double dx = 1, dy = 0;  // main direction
    int nearX = 0, nearY = 0;  // the pixel nearest the centroid
};

// The pixels of one exact arrow colour in a box of a screenshot: their centroid and the
// direction they run in.
Pixels findColour(const fs::path& png, std::uint32_t rgb, int left, int top, int right, int bottom) {
    Pixels p;
    const std::unique_ptr<wl::Bitmap> image = wl::Bitmap::loadPng(png.string());
    if (!image) return p;
    std::vector<std::pair<int, int>> at;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) {
            const std::uint32_t v = image->pixel(x, y);
            const int dr = static_cast<int>((v >> 16) & 0xFF) - static_cast<int>((rgb >> 16) & 0xFF);
            const int dg = static_cast<int>((v >> 8) & 0xFF) - static_cast<int>((rgb >> 8) & 0xFF);
            const int db = static_cast<int>(v & 0xFF) - static_cast<int>(rgb & 0xFF);
            if (std::abs(dr) <= 4 && std::abs(dg) <= 4 && std::abs(db) <= 4) at.emplace_back(x, y);
        }
    p.count = static_cast<int>(at.size());
    if (at.empty()) return p;
    for (const auto& [x, y] : at) p.x += x, p.y += y;
    p.x /= p.count;
    p.y /= p.count;
    double xx = 0, yy = 0, xy = 0;
    for (const auto& [x, y] : at) xx += (x - p.x) * (x - p.x), yy += (y - p.y) * (y - p.y), xy += (x - p.x) * (y - p.y);
    double best = 1e300;
    for (const auto& [x, y] : at) {
        const double d = std::hypot(x - p.x, y - p.y);
        if (d < best) best = d, p.nearX = x, p.nearY = y;
    }
    const double angle = 0.5 * std::atan2(2 * xy, xx - yy);
    p.dx = std::cos(angle);
    p.dy = std::sin(angle);
    return p;
}

}  // namespace

TEST(StudioGizmoProcess, ToolKeysReachTheGizmoCtrlClickSelectsAndDraggingTheArrowMovesTheObject) {
    XvfbServer x;
    ASSERT_TRUE(x.running());
    const fs::path home = freshFolder("studio-gizmo");
    ProcessOptions options = studioOnDisplay(x, home.string());
    // The screenshots read the overlay and flat colours, not the view's detail: the view traces
    // at a quarter of its size and rests at 64 samples; each move wakes it.
    restViewportAfter(home.string(), 64);
    options.setEnv["HALCYTE_INTERACTIVE_RESOLUTION"] = "viewport-25";
    const fs::path project = sampleProjectWithoutDenoiser("studio-gizmo-project");
    LiveProcess studio(halcyteBinary(), {project.string(), "--offline"}, options);
    ASSERT_TRUE(studio.waitForLine("FIRST FRAME scene=", std::chrono::seconds(60)));
    std::string found;
    x.run("xdotool", {"search", "--onlyvisible", "--name", "Halcyte"}, &found);
    std::istringstream windows(found);
    std::string window;
    windows >> window;
    ASSERT_FALSE(window.empty());
    // The viewport's middle on the screen (the window's client at 0, 50; the viewport at 343, 216 of it).
    const int cx = 343 + 457, cy = 50 + 216 + 257;
    x.run("xdotool", {"mousemove", std::to_string(cx), std::to_string(cy)});
    const struct { const char* key; const char* status; } keys[] = {
        {"g", "STATUS MESSAGE text=Move (World): click an object or a light gizmo to select it."},
        {"r", "STATUS MESSAGE text=Rotate (World): click an object or a light gizmo to select it."},
        {"y", "STATUS MESSAGE text=Scale (World): click an object or a light gizmo to select it."},
        {"p", "STATUS MESSAGE text=Place (World): click an object or a light gizmo to select it."},
        {"x", "STATUS MESSAGE text=Transform axes: Local (the object's own axes)."},
        {"g", "STATUS MESSAGE text=Move (Local): click an object or a light gizmo to select it."},
    };
    for (const auto& k : keys) {
        x.run("xdotool", {"key", "--window", window, k.key});
        EXPECT_TRUE(studio.waitForLine(k.status, std::chrono::seconds(10))) << k.key;
    }
    // Arming and disarming the focus pick redraws the tool strip: the Move tool stays.
    x.run("xdotool", {"key", "--window", window, "t"});
    EXPECT_TRUE(studio.waitForLine("STATUS MESSAGE text=Ctrl+click a surface in the viewport to set the focus distance.",
                                   std::chrono::seconds(10)));
    x.run("xdotool", {"key", "--window", window, "t"});
    x.run("xdotool", {"keydown", "ctrl"});
    x.run("xdotool", {"click", "1"});
    x.run("xdotool", {"keyup", "ctrl"});
    const auto selected = studio.waitForLine("GIZMO SELECT object=", std::chrono::seconds(10));
    ASSERT_TRUE(selected);
    EXPECT_TRUE(studio.waitForLine("STATUS MESSAGE text=Move (Local): drag a handle of ", std::chrono::seconds(10)));
    // The overlay shows the move gizmo over the viewport: its red X arrow on the screen.
    const fs::path before = fs::path(HALCYTE_TEST_BINARY_DIR) / "studio-gizmo.png";
    const fs::path after = fs::path(HALCYTE_TEST_BINARY_DIR) / "studio-gizmo-moved.png";
    const int left = cx - 450, top = cy - 250, right = cx + 450, bottom = cy + 250;
    Pixels red;
    for (int attempt = 0; attempt < 50 && red.count < 20; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        x.run("import", {"-window", "root", before.string()});
        red = findColour(before, 0xE84040, left, top, right, bottom);
    }
    ASSERT_GE(red.count, 20);
    EXPECT_GE(findColour(before, 0x60D250, left, top, right, bottom).count, 10);
    EXPECT_GE(findColour(before, 0x4880F0, left, top, right, bottom).count, 10);
    // Drag the arrow 120 pixels along itself.
    const int gx = red.nearX, gy = red.nearY;
    x.run("xdotool", {"mousemove", std::to_string(gx), std::to_string(gy)});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    x.run("xdotool", {"mousedown", "1"});
    for (int step = 1; step <= 12; ++step) {
        x.run("xdotool", {"mousemove", std::to_string(gx + static_cast<int>(std::lround(red.dx * 10 * step))),
                          std::to_string(gy + static_cast<int>(std::lround(red.dy * 10 * step)))});
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    x.run("xdotool", {"mouseup", "1"});
    // The pointer goes back where it stood for the first picture: the arrow it was left on is
    // drawn in its hover colour, not in its red.
    x.run("xdotool", {"mousemove", std::to_string(cx), std::to_string(cy)});
    const auto gesture = studio.waitForLine("GIZMO GESTURE tool=move", std::chrono::seconds(10));
    ASSERT_TRUE(gesture);
    EXPECT_NE(gesture->find("committed=1"), std::string::npos) << *gesture;
    // The gizmo followed the object: the red arrow stands elsewhere now, and so does the grey
    // picture on the wall (its own flat colour) once a frame shows the moved room.
    const std::uint32_t wallPicture = 0x5A6067;
    const Pixels start = findColour(before, wallPicture, left, top, right, bottom);
    Pixels moved;
    for (int attempt = 0; attempt < 50; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        x.run("import", {"-window", "root", after.string()});
        moved = findColour(after, 0xE84040, left, top, right, bottom);
        if (moved.count >= 20 && std::hypot(moved.x - red.x, moved.y - red.y) > 40 &&
            std::abs(findColour(after, wallPicture, left, top, right, bottom).x - start.x) > 20)
            break;
    }
    EXPECT_GE(moved.count, 20);
    EXPECT_GT(std::hypot(moved.x - red.x, moved.y - red.y), 40) << red.x << "," << red.y << " -> " << moved.x << "," << moved.y;
    // N opens the Transform type-in for the selection; Esc closes it and the studio goes on.
    x.run("xdotool", {"key", "--window", window, "n"});
    std::string dialog;
    for (int attempt = 0; attempt < 50 && dialog.empty(); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        x.run("xdotool", {"search", "--onlyvisible", "--name", "Transform type-in"}, &dialog);
    }
    ASSERT_FALSE(dialog.empty());
    std::istringstream dialogs(dialog);
    std::string dialogWindow;
    dialogs >> dialogWindow;
    x.run("xdotool", {"key", "--window", dialogWindow, "Escape"});
    std::string still = "?";
    for (int attempt = 0; attempt < 50 && !still.empty(); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        still.clear();
        x.run("xdotool", {"search", "--onlyvisible", "--name", "Transform type-in"}, &still);
    }
    EXPECT_TRUE(still.empty());
    // The drag was one undo step: Ctrl+Z puts the object back. The grey picture on the wall
    // shows where the room stands: where it stood before the drag.
    ASSERT_GE(start.count, 1000);
    EXPECT_GT(std::abs(findColour(after, wallPicture, left, top, right, bottom).x - start.x), 20);
    EXPECT_TRUE(studio.waitForLineFrom(0, "UNDO RECORD \"Move\" keys=1 depth=1", std::chrono::seconds(10)));
    x.run("xdotool", {"key", "ctrl+z"});
    const auto undo = studio.waitForLineFrom(0, "UNDO APPLY \"Move\" depth=0", std::chrono::seconds(10));
    ASSERT_TRUE(undo);
    // The undone transforms reach the renderer and a frame shows them.
    EXPECT_TRUE(studio.waitForLineFrom(*undo, "GIZMO FRAME latency_ms=", std::chrono::seconds(10)));
    const fs::path undone = fs::path(HALCYTE_TEST_BINARY_DIR) / "studio-gizmo-undone.png";
    Pixels back;
    for (int attempt = 0; attempt < 50; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        x.run("import", {"-window", "root", undone.string()});
        back = findColour(undone, wallPicture, left, top, right, bottom);
        if (back.count >= 1000 && std::abs(back.x - start.x) < 5) break;
    }
    EXPECT_LT(std::abs(back.x - start.x), 5) << start.x << " -> " << back.x;
    ::kill(studio.pid(), SIGTERM);
    EXPECT_TRUE(studio.waitForLine("EXIT END normal"));
    EXPECT_EQ(studio.finish(), 0);
}
