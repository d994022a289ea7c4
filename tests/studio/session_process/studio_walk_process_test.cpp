// Navigation in the real studio on a private X server, driven by xdotool on the sample room:
// C walks on the floor until the walker runs into the walls, a middle-drag pan
// keeps the grabbed point under the cursor, and Alt+middle orbits about the point under it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "scene/asset.h"
#include "sample_project.h"
#include "support/live_process.h"
#include "support/process_driver.h"
#include "ui/navigation/walk/world_job.h"
#include "studio_display.h"
#include "xvfb_server.h"

namespace fs = std::filesystem;
using namespace test_support;

namespace {

struct TraceRow {
    double t, x, y, z;
    int grounded;
};

std::vector<TraceRow> readTrace(const fs::path& path) {
    std::ifstream in(path);
    std::vector<TraceRow> rows;
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        TraceRow r{};
        int crouched = 0;
        double ms = 0;
        if (std::sscanf(line.c_str(), "%lf,%lf,%lf,%lf,%d,%d,%lf", &r.t, &r.x, &r.y, &r.z, &r.grounded, &crouched, &ms) == 7)
            rows.push_back(r);
    }
    return rows;
}

// The window opening's grey (the sky seen through it), smooth where the lit walls are grainy.
bool openingGrey(std::uint32_t p) {
    const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
    return r >= 70 && r <= 125 && g >= 70 && g <= 125 && b >= 80 && b <= 135 && b >= r;
}

// The table top's left edge on a row near the viewport's bottom (screen x), -1 when not found.
int tableLeft(XvfbServer& x) {
    const int row = 50 + 216 + 470;
    for (int px = 343 + 5; px < 343 + 909; ++px) {
        bool blue = true;
        for (int k = 0; k < 4 && blue; ++k) {
            const std::uint32_t p = x.rootPixel(px + k, row);
            blue = int(p & 0xFF) > int((p >> 16) & 0xFF) + 30;
        }
        if (blue) return px;
    }
    return -1;
}

// Left, right and bottom edges (screen pixels) of the window opening in the viewport, along
// one row and one column through it; -1 when not found.
struct OpeningEdges {
    int left = -1, right = -1, bottom = -1;
    bool found() const { return left >= 0 && right > left && bottom >= 0; }
};

OpeningEdges openingEdges(XvfbServer& x) {
    const int top = 50 + 216, leftmost = 343, width = 914, height = 514;
    OpeningEdges e;
    auto run = [&](int x0, int y0, int dx, int dy) {
        for (int k = 0; k < 4; ++k)
            if (!openingGrey(x.rootPixel(x0 + k * dx, y0 + k * dy))) return false;
        return true;
    };
    // The row through the opening's middle height: the first grey run from either side.
    int row = -1;
    for (int y = top + 20; y < top + height / 2 && row < 0; y += 10)
        for (int px = leftmost + 10; px < leftmost + width - 10; px += 4)
            if (run(px, y, 1, 0)) {
                row = y;
                break;
            }
    if (row < 0) return e;
    row += 50;  // below the opening's top edge, which the view may slant
    for (int px = leftmost + 5; px < leftmost + width - 5 && e.left < 0; ++px)
        if (run(px, row, 1, 0)) e.left = px;
    for (int px = leftmost + width - 5; px > leftmost + 5 && e.right < 0; --px)
        if (run(px, row, -1, 0)) e.right = px;
    const int column = e.left + 20;
    for (int y = top + height - 5; y > row && e.bottom < 0; --y)
        if (run(column, y, 0, -1)) e.bottom = y;
    return e;
}

// The studio on the sample project under its own X server, with navigation logs and the walk trace.
struct StudioOnRoom {
    XvfbServer x;
    fs::path home;
    fs::path trace;
    std::map<std::string, std::string> env;  // more of the studio's environment
    std::unique_ptr<LiveProcess> studio;
    std::string window;
    // The viewport's middle on the screen (the window's client at 0, 50; the viewport at 343, 216 of it).
    const int cx = 343 + 457, cy = 50 + 216 + 257;

    explicit StudioOnRoom(const std::string& name) : home(freshFolder(name)), trace(home / "walk.csv") {}

    // Offline unless `offline` is false (object visibility needs a live session).
    bool start(const fs::path& project = fs::canonical(kSampleFolder / "interior.pstudio"), bool offline = true) {
        if (!x.running()) return false;
        ProcessOptions options = studioOnDisplay(x, home.string());
        options.setEnv["K4_NAV_LOG"] = "1";
        options.setEnv["K4_WALK_LOG"] = trace.string();
        for (const auto& [name, value] : env) options.setEnv[name] = value;
        std::vector<std::string> args{project.string()};
        if (offline) args.push_back("--offline");
        studio = std::make_unique<LiveProcess>(halcyteBinary(), args, options);
        if (!studio->waitForLine("FIRST FRAME scene=", std::chrono::seconds(300))) return false;
        const auto world = studio->waitForLine("WALK WORLD build_s=", std::chrono::seconds(300));
        if (!world || world->find(" triangles=") == std::string::npos) return false;
        std::string found;
        x.run("xdotool", {"search", "--onlyvisible", "--name", "Halcyte"}, &found);
        std::istringstream windows(found);
        windows >> window;
        return !window.empty();
    }
    int xdo(const std::vector<std::string>& args) { return x.run("xdotool", args); }
    void end() {
        ::kill(studio->pid(), SIGTERM);
        EXPECT_TRUE(studio->waitForLine("EXIT END normal"));
        EXPECT_EQ(studio->finish(), 0);
    }
};

void settle(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Waits until the studio has drawn its view for three frames after the input that ended at
// line `from` (the gesture's end, logged as the studio took it): a status line written after
// it whose samples have counted up to three. The loop applies every queued camera change
// before it traces and writes its status, so such a line counts samples of the final view;
// lines written before the gesture ended count nothing of it.
bool waitForDrawnView(LiveProcess& studio, std::size_t from, std::string* seen = nullptr) {
    for (;;) {
        const auto at = studio.waitForLineFrom(from, "VIEWER STATUS", std::chrono::seconds(60));
        if (!at) return false;
        from = *at + 1;
        const std::string& line = studio.lines()[*at];
        const std::size_t found = line.find(" samples=");
        if (found == std::string::npos) continue;
        const int samples = std::stoi(line.substr(found + 9));
        if (seen) *seen += std::to_string(samples) + " ";
        if (samples >= 3) return true;
    }
}

// The opening's edges once the view has come to rest: two looks 700 ms apart agree.
OpeningEdges restingOpeningEdges(XvfbServer& x) {
    OpeningEdges last = openingEdges(x);
    for (int i = 0; i < 20; ++i) {
        settle(700);
        const OpeningEdges now = openingEdges(x);
        if (now.found() && std::abs(now.left - last.left) <= 1 && std::abs(now.bottom - last.bottom) <= 1) return now;
        last = now;
    }
    return last;
}

// A project on the sample room seen from its camera, with one more member (`extra`).
fs::path writeRoomProject(const fs::path& file, const std::string& extra) {
    std::ofstream(file) << R"({"format": "TulvoStudio", "version": 2, "scene": ")"
                        << fs::canonical(kSampleFolder / "scene.pgr").string() << R"(",
  "camera": {"azimuth": 0.35, "elevation": 0.12, "distance": 3.0, "roll": 0, "focus": [3.0, -1.8, 1.1]},
  "lighting": {"fieldOfView": 65}, )" << extra << R"(, "width": 960, "height": 540})";
    return file;
}

}  // namespace

TEST(StudioWalkProcess, MiddleDragPansAndAltMiddleOrbitsAboutThePointUnderTheCursor) {
    StudioOnRoom s("studio-pan");
    keepEndlessViewport(s.home.string());  // the test reads the view's picture as it fills in after each gesture
    // The edges are read from the noisy accumulation (no denoised picture replaces it at rest).
    ASSERT_TRUE(s.start(sampleProjectWithoutDenoiser("studio-pan-project")));
    const int cx = s.cx, cy = s.cy;

    // A middle-drag pan: the grabbed point follows the cursor.
    s.xdo({"mousemove", std::to_string(cx), std::to_string(cy)});
    settle(300);
    s.xdo({"mousedown", "2"});
    for (int step = 1; step <= 8; ++step) {
        s.xdo({"mousemove", std::to_string(cx + 8 * step), std::to_string(cy + 4 * step)});
        settle(30);
    }
    s.xdo({"mouseup", "2"});
    const auto panEnd = s.studio->waitForLineFrom(0, "NAV PAN end mode=hx drift_px=", std::chrono::seconds(60));
    ASSERT_TRUE(panEnd);
    const std::string& pan = s.studio->lines()[*panEnd];
    EXPECT_LT(std::stod(pan.substr(pan.find("drift_px=") + 9)), 1.5) << pan;

    // Alt+middle orbit about a wall point just beside the window opening's corner: the corner,
    // beside the pivot, keeps its place while the nearer table swings across the view.
    std::string seen;
    ASSERT_TRUE(waitForDrawnView(*s.studio, *panEnd + 1, &seen)) << seen;
    const OpeningEdges before = restingOpeningEdges(s.x);
    s.x.run("import", {"-window", "root", (fs::path(HALCYTE_TEST_BINARY_DIR) / "studio-orbit-before.png").string()});
    ASSERT_TRUE(before.found()) << "the window opening is in view after the pan";
    const int px = before.left - 8, py = before.bottom + 8;
    s.xdo({"mousemove", std::to_string(px), std::to_string(py)});
    const int tableBefore = tableLeft(s.x);
    const std::size_t orbitStart = s.studio->lines().size();
    s.xdo({"keydown", "alt"});
    s.xdo({"mousedown", "2"});
    // The pivot comes from the walk world at once, or from the renderer's pick, which the
    // studio collects as the cursor moves: until it is known, the cursor steps off and back
    // (moves made meanwhile are held back, so the orbit's total stays the drag's).
    std::optional<std::size_t> pivot;
    for (int k = 0; k < 600 && !pivot; ++k) {
        pivot = s.studio->waitForLineFrom(orbitStart, "NAV ORBIT pivot ", std::chrono::milliseconds(200));
        if (pivot) break;
        s.xdo({"mousemove", std::to_string(px), std::to_string(py + 1)});
        s.xdo({"mousemove", std::to_string(px), std::to_string(py)});
    }
    ASSERT_TRUE(pivot) << "the orbit's pivot was never known";
    EXPECT_NE(s.studio->lines()[*pivot].find(" found=1"), std::string::npos) << s.studio->lines()[*pivot];
    for (int step = 1; step <= 5; ++step)
        s.xdo({"mousemove", std::to_string(px - 6 * step), std::to_string(py)});
    s.xdo({"mouseup", "2"});
    s.xdo({"keyup", "alt"});
    const auto orbitEnd = s.studio->waitForLineFrom(*pivot, "NAV ORBIT end", std::chrono::seconds(60));
    ASSERT_TRUE(orbitEnd);
    seen.clear();
    ASSERT_TRUE(waitForDrawnView(*s.studio, *orbitEnd + 1, &seen)) << seen;
    const OpeningEdges after = restingOpeningEdges(s.x);
    s.x.run("import", {"-window", "root", (fs::path(HALCYTE_TEST_BINARY_DIR) / "studio-orbit.png").string()});

    ASSERT_TRUE(after.found());
    EXPECT_LE(std::abs(after.left - before.left), 4) << before.left << " -> " << after.left;
    EXPECT_LE(std::abs(after.bottom - before.bottom), 4) << before.bottom << " -> " << after.bottom;
    const int tableAfter = tableLeft(s.x);
    EXPECT_GT(std::abs(tableAfter - tableBefore), 20) << "the view turned: the table moved " << tableBefore << " -> "
                                                      << tableAfter;
    s.end();
}

TEST(StudioWalkProcess, CWalksOnTheFloorUntilTheWallsStopTheWalker) {
    StudioOnRoom s("studio-walk");
    // The test reads the walk's trace, never the view, which each step of the walk wakes: it
    // traces at a quarter of its size.
    s.env["HALCYTE_INTERACTIVE_RESOLUTION"] = "viewport-25";
    ASSERT_TRUE(s.start());
    s.xdo({"mousemove", std::to_string(s.cx), std::to_string(s.cy)});
    s.xdo({"key", "--window", s.window, "c"});
    ASSERT_TRUE(s.studio->waitForLine("WALK on eye_height=", std::chrono::seconds(60)));
    ASSERT_TRUE(s.studio->waitForLine("WALK SPAWN feet=", std::chrono::seconds(60)));
    // Shift runs at four times the speed (a quarter of a metre per second in this small room);
    // A heads for the corner behind the cabinet's wall, clear of the table.
    s.xdo({"keydown", "shift+a"});
    settle(6000);
    s.xdo({"keyup", "shift+a"});
    settle(500);
    s.x.run("import", {"-window", "root", (fs::path(HALCYTE_TEST_BINARY_DIR) / "studio-walk.png").string()});
    s.xdo({"key", "--window", s.window, "c"});
    ASSERT_TRUE(s.studio->waitForLine("WALK off", std::chrono::seconds(60)));
    s.end();

    const std::vector<TraceRow> rows = readTrace(s.trace);
    ASSERT_GE(rows.size(), 3u);
    for (const TraceRow& r : rows) EXPECT_NEAR(r.z, 0.002, 0.02) << "on the floor at t=" << r.t;
    EXPECT_EQ(rows.back().grounded, 1);
    // The walker stopped where its capsule touches the walls: around its last place the
    // nearest thing is a capsule radius away.
    const TraceRow& a = rows.front();
    const TraceRow& b = rows.back();
    ASSERT_GT(std::hypot(b.x - a.x, b.y - a.y), 0.5) << "it walked";
    const Asset asset(kSampleFolder / "scene.pgr");
    auto job = walk::buildWorldInBackground(asset);
    while (!job->done.load()) settle(5);
    ASSERT_TRUE(job->world);
    float nearest = 1e9f;
    for (float h = 0.05f; h < 1.75f; h += 0.05f)
        for (int k = 0; k < 72; ++k) {
            const float angle = float(k) * 3.14159265f / 36;
            const float o[3] = {float(b.x), float(b.y), float(b.z) + h}, d[3] = {std::cos(angle), std::sin(angle), 0};
            const walk::RayHit hit = job->world->rayCast(o, d, 10);
            if (hit.hit) nearest = std::min(nearest, hit.distance);
        }
    EXPECT_GT(nearest, 0.24f) << "at " << b.x << "," << b.y;
    EXPECT_LT(nearest, 0.3f) << "at " << b.x << "," << b.y;
}

// A project opened with the start exposure rule asks for the scene kind: once the collision
// world is there, 64 rays up from the camera find the room's ceiling, and the studio takes
// the room as an interior (the balance was still the exterior default, so it follows).
TEST(StudioWalkProcess, AProjectOpenedWithTheStartExposureRuleDetectsAnInterior) {
    StudioOnRoom room("studio-scene-kind");
    const fs::path project = writeRoomProject(room.home / "kind.pstudio", R"("startExposure": "reference")");
    ASSERT_TRUE(room.start(project));
    EXPECT_TRUE(room.studio->waitForLine("EXPOSURE START rule=reference "));
    const auto probe = room.studio->waitForLine("SCENE KIND interior=", std::chrono::seconds(30));
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->rfind("SCENE KIND interior=1 hits=", 0), 0u) << *probe;
    const auto set = room.studio->waitForLine("SCENE KIND set interior=1 detected=1 balance=", std::chrono::seconds(10));
    EXPECT_TRUE(set);
    room.end();
    const std::vector<std::string> lines = room.studio->lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("SCENE KIND interior="); }), 1)
        << "probed once";
}

// Hidden objects leave the walk collision world: with the room (mesh 0) hidden by the project,
// walk mode finds no floor below the camera and walks on the camera's own height instead.
TEST(StudioWalkProcess, HiddenObjectsDoNotCollide) {
    StudioOnRoom room("studio-walk-hidden");
    const fs::path project = writeRoomProject(room.home / "hidden.pstudio", R"("objects": {"hidden": ["mesh:0"]})");
    ASSERT_TRUE(room.start(project, false));
    EXPECT_TRUE(room.studio->waitForLine("OBJECTS VISIBILITY project hide_items=1 "));
    room.xdo({"mousemove", std::to_string(room.cx), std::to_string(room.cy)});
    room.xdo({"key", "--window", room.window, "c"});
    const auto spawn = room.studio->waitForLine("WALK SPAWN feet=", std::chrono::seconds(60));
    ASSERT_TRUE(spawn);
    EXPECT_NE(spawn->find(" camera_height=1"), std::string::npos) << *spawn;
    room.end();
}
