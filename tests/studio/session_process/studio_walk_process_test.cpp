// Navigation in the real studio on a private X server, driven by xdotool on the sample room:
// a middle-drag pan keeps the grabbed point under the cursor, Alt+middle orbits about the
// point under the cursor, and C walks on the floor until W runs the walker into a wall.

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "scene/asset.h"
#include "support/live_process.h"
#include "support/process_driver.h"
#include "ui/navigation/walk_world_job.h"
#include "xvfb_server.h"

namespace fs = std::filesystem;
using namespace test_support;

namespace {

const fs::path kSampleFolder = fs::path(HALCYTE_TEST_BINARY_DIR) / ".." / ".." / ".." / "samples" / "interior";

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

// Mean colour of a 7 x 7 patch of the screen.
std::array<double, 3> patch(XvfbServer& x, int cx, int cy) {
    std::array<double, 3> sum{};
    for (int dy = -3; dy <= 3; ++dy)
        for (int dx = -3; dx <= 3; ++dx) {
            const std::uint32_t p = x.rootPixel(cx + dx, cy + dy);
            sum[0] += (p >> 16) & 0xFF, sum[1] += (p >> 8) & 0xFF, sum[2] += p & 0xFF;
        }
    for (double& s : sum) s /= 49;
    return sum;
}

double difference(const std::array<double, 3>& a, const std::array<double, 3>& b) {
    return std::fabs(a[0] - b[0]) + std::fabs(a[1] - b[1]) + std::fabs(a[2] - b[2]);
}

}  // namespace

TEST(StudioWalkProcess, PanOrbitAndWalkOnTheSampleRoom) {
    XvfbServer x;
    ASSERT_TRUE(x.running());
    const fs::path home = freshFolder("studio-walk");
    const fs::path trace = home / "walk.csv";
    ProcessOptions options;
    isolateUserFolders(options, home.string());
    options.setEnv["DISPLAY"] = x.display();
    options.setEnv["K4_NAV_LOG"] = "1";
    options.setEnv["K4_WALK_LOG"] = trace.string();
    const fs::path project = fs::canonical(kSampleFolder / "interior.pstudio");
    LiveProcess studio(halcyteBinary(), {project.string(), "--offline"}, options);
    ASSERT_TRUE(studio.waitForLine("FIRST FRAME scene=", std::chrono::seconds(60)));
    const auto world = studio.waitForLine("WALK WORLD build_s=", std::chrono::seconds(30));
    ASSERT_TRUE(world);
    EXPECT_NE(world->find(" triangles="), std::string::npos);

    std::string found;
    x.run("xdotool", {"search", "--onlyvisible", "--name", "Halcyte"}, &found);
    std::istringstream windows(found);
    std::string window;
    windows >> window;
    ASSERT_FALSE(window.empty());
    // The viewport's middle on the screen (the window's client at 0, 50; the viewport at 343, 216 of it).
    const int cx = 343 + 457, cy = 50 + 216 + 257;
    auto xdo = [&](std::vector<std::string> args) { return x.run("xdotool", args); };
    auto settle = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };

    // A middle-drag pan: the grabbed point follows the cursor.
    xdo({"mousemove", std::to_string(cx), std::to_string(cy)});
    settle(300);
    xdo({"mousedown", "2"});
    for (int step = 1; step <= 8; ++step) {
        xdo({"mousemove", std::to_string(cx + 8 * step), std::to_string(cy + 4 * step)});
        settle(30);
    }
    xdo({"mouseup", "2"});
    const auto pan = studio.waitForLine("NAV PAN end mode=hx drift_px=", std::chrono::seconds(10));
    ASSERT_TRUE(pan);
    EXPECT_LT(std::stod(pan->substr(pan->find("drift_px=") + 9)), 1.5) << *pan;

    // Alt+middle orbit about the point under the cursor: that point keeps its pixel.
    const int px = cx + 64, py = cy + 32;
    settle(2500);
    const auto before = patch(x, px, py), farBefore = patch(x, px - 250, py - 150);
    xdo({"mousemove", std::to_string(px), std::to_string(py)});
    xdo({"keydown", "alt"});
    xdo({"mousedown", "2"});
    for (int step = 1; step <= 6; ++step) {
        xdo({"mousemove", std::to_string(px + 10 * step), std::to_string(py)});
        settle(30);
    }
    xdo({"mouseup", "2"});
    xdo({"keyup", "alt"});
    settle(2500);
    x.run("import", {"-window", "root", (fs::path(HALCYTE_TEST_BINARY_DIR) / "studio-walk-orbit.png").string()});
    EXPECT_LT(difference(patch(x, px, py), before), 30) << "the pivot stays under the cursor";
    EXPECT_GT(difference(patch(x, px - 250, py - 150), farBefore), 1) << "the rest of the view turned";

    // C walks: the walker stands on the floor.
    xdo({"mousemove", std::to_string(cx), std::to_string(cy)});
    xdo({"key", "--window", window, "c"});
    ASSERT_TRUE(studio.waitForLine("WALK on eye_height=", std::chrono::seconds(10)));
    ASSERT_TRUE(studio.waitForLine("WALK SPAWN feet=", std::chrono::seconds(10)));
    xdo({"keydown", "w"});
    settle(4000);
    xdo({"keyup", "w"});
    settle(500);
    x.run("import", {"-window", "root", (fs::path(HALCYTE_TEST_BINARY_DIR) / "studio-walk.png").string()});
    ::kill(studio.pid(), SIGTERM);
    EXPECT_TRUE(studio.waitForLine("EXIT END normal"));
    EXPECT_EQ(studio.finish(), 0);

    const std::vector<TraceRow> rows = readTrace(trace);
    ASSERT_GT(rows.size(), 20u);
    for (const TraceRow& r : rows) EXPECT_NEAR(r.z, 0.002, 0.02) << "on the floor at t=" << r.t;
    EXPECT_EQ(rows.back().grounded, 1);
    // The walker stopped where its capsule touches what stands in its way: a ray from the last
    // place along the way it walked meets something a capsule radius ahead.
    const TraceRow& a = rows.front();
    const TraceRow& b = rows.back();
    const double dx = b.x - a.x, dy = b.y - a.y, len = std::hypot(dx, dy);
    ASSERT_GT(len, 0.5);
    const Asset asset(kSampleFolder / "scene.pgr");
    auto job = walk::buildWorldInBackground(asset);
    while (!job->done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(job->world);
    float nearest = 1e9f;
    for (float h : {0.1f, 0.3f, 0.6f, 1.0f, 1.5f}) {
        const float o[3] = {float(b.x), float(b.y), float(b.z) + h}, d[3] = {float(dx / len), float(dy / len), 0};
        const walk::RayHit hit = job->world->rayCast(o, d, 10);
        if (hit.hit) nearest = std::min(nearest, hit.distance);
    }
    EXPECT_GT(nearest, 0.24f);
    EXPECT_LT(nearest, 0.35f);
}
