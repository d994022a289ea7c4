// The present list and its checks: the present log and stale presents, the statistics
// line, the presentation watch with its back-off and modes, and presents of a renderer
// without a window. Clocks are the tests'; the swap chain's shown frame is held back by a hook.
#include <gtest/gtest.h>

#include <memory>

#include "app/process/switches.h"
#include "renderer/core/present_log.h"
#include "renderer/core/present_watch.h"
#include "renderer/frame_test_support.h"

namespace {

using namespace frame_test;
namespace lw = lighting::word;

struct Environment {
    std::vector<std::string> names;
    void set(const std::string& name, const char* value) {
        names.push_back(name);
        if (value) ::setenv(name.c_str(), value, 1);
        else ::unsetenv(name.c_str());
        switches::resetForTests();
    }
    ~Environment() {
        for (const auto& n : names) ::unsetenv(n.c_str());
        switches::resetForTests();
    }
};

// A watch fed directly, with its lines and recovery attempts collected.
struct WatchHarness {
    PresentWatch watch;
    std::vector<std::string> lines;
    std::vector<int> recoveries;
    std::vector<std::string> incidents;
    PresentWatchHooks hooks;
    WatchHarness() {
        hooks.log = [this](const std::string& l) { lines.push_back(l); };
        hooks.recover = [this](int attempt) { recoveries.push_back(attempt); };
        hooks.incident = [this](const std::string& l) { incidents.push_back(l); };
    }
    void at(double ms, std::uint32_t newest, std::uint32_t shown, bool visible = true) {
        PresentWatchInputs in;
        in.nowMs = ms;
        in.visible = visible;
        watch.watch(newest, shown, true, in, hooks);
    }
    std::size_t count(const std::string& prefix) const {
        std::size_t n = 0;
        for (const auto& l : lines) n += l.rfind(prefix, 0) == 0;
        return n;
    }
};

}  // namespace

TEST(PresentLog, StaleLinesAreLimitedAndBlendsShowTheirSource) {
    PresentLog log;
    std::string line;
    EXPECT_FALSE(log.record(0, "Present", {4, 4, 1.0f}, 4, 0, line, 4));
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(log.record(1000 + i, "Present", {4, 4, 1.0f}, 5, 990, line, 4));
    EXPECT_TRUE(line.empty());  // five or more in one second: only four lines
    EXPECT_EQ(log.staleTotal(), 6u);
    EXPECT_TRUE(log.record(2100, "Fade", {3, 5, 0.5f}, 5, 2000, line, 4));
    EXPECT_EQ(line, "PRESENT STALE what=Fade content=3 blend_t=0.5 from=3 to=5 camera=5 behind=2 since_camera_ms=100 run=7 total=7");
    const std::string dump = log.dump(2200);
    EXPECT_EQ(dump.substr(0, dump.find('\n')), "PRESENT LOG age_ms=2200 what=Present to=4 camera=4");
    EXPECT_NE(dump.find("PRESENT LOG age_ms=100 what=Fade to=5 from=3 t=0.5 camera=5 STALE\n"), std::string::npos);
    // 32 entries at most.
    for (int i = 0; i < 40; ++i) log.record(3000, "Present", {5, 5, 1.0f}, 5, 0, line, 4);
    const std::string full = log.dump(3000);
    EXPECT_EQ(std::count(full.begin(), full.end(), '\n'), 32);
}

TEST(PresentWatch, StallsAreReportedAndRecoveredWithBackOff) {
    Environment env;
    env.set("HALCYTE_PRESENT_WATCH", nullptr);
    env.set("HALCYTE_PRESENT_WATCH_IDLE_GAP_MS", nullptr);
    WatchHarness w;
    w.at(0, 10, 10);   // tracking starts
    w.at(10, 12, 10);  // pending 2: unshown from now
    w.at(100, 13, 10);
    EXPECT_EQ(w.count("PRESENT STALL"), 0u);
    w.at(170, 14, 10);  // 160 ms unshown
    ASSERT_EQ(w.count("PRESENT STALL"), 1u);
    EXPECT_EQ(w.lines.back(), "PRESENT STALL shown_present=10 newest_present=14 pending=4 unshown_ms=160 display_refreshing=1 "
                              "mode=window fg=0 attempt=1 recover=yes");
    // Recoveries come 250, 500, 1000, 2000 and then every 4000 ms later.
    for (double t = 180; t <= 12000; t += 10) w.at(t, 20, 10);
    EXPECT_EQ(w.recoveries, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_FALSE(w.incidents.empty());  // past 1500 ms (the renderer keeps the first)
    EXPECT_EQ(w.count("PRESENT STALL"), 3u);  // attempts 1, 2, 3 are logged
    // The shown frame moves on: recovered.
    w.at(12010, 21, 21);
    EXPECT_EQ(w.lines.back().rfind("PRESENT RECOVERED after_ms=", 0), 0u);
    EXPECT_NE(w.lines.back().find(" attempts=7 shown_present=21 newest_present=21 mode=window"), std::string::npos);
    // A minimised window never stalls; showing it again starts afresh.
    w.at(13000, 30, 21, false);
    w.at(14000, 40, 21, false);
    const std::size_t stalls = w.count("PRESENT STALL");
    w.at(14500, 40, 21);
    w.at(14600, 41, 21);
    EXPECT_EQ(w.count("PRESENT STALL"), stalls);
}

TEST(PresentWatch, ModesComeFromTheEnvironment) {
    {
        Environment env;
        env.set("HALCYTE_PRESENT_WATCH", "1");
        WatchHarness w;
        w.at(0, 10, 10);
        w.at(10, 12, 10);
        w.at(200, 13, 10);
        EXPECT_EQ(w.lines.front(), "PRESENT WATCH mode=log");
        EXPECT_NE(w.lines.back().find("recover=no"), std::string::npos);
        EXPECT_TRUE(w.recoveries.empty());
    }
    {
        Environment env;
        env.set("HALCYTE_PRESENT_WATCH", "7");
        env.set("HALCYTE_PRESENT_WATCH_IDLE_GAP_MS", "-5");
        WatchHarness w;
        w.at(0, 1, 1);
        EXPECT_EQ(w.watch.mode(), 2);
        EXPECT_EQ(w.lines, (std::vector<std::string>{"PRESENT WATCH idle_gap_ms=0"}));
    }
    {
        Environment env;
        env.set("HALCYTE_PRESENT_WATCH", "0");
        WatchHarness w;
        w.at(0, 10, 1);
        w.at(500, 20, 1);
        EXPECT_EQ(w.lines, (std::vector<std::string>{"PRESENT WATCH mode=off"}));
    }
}

TEST(PresentList, StalePresentsAndTheWatchOnARenderersClock) {
    Environment env;
    env.set("HALCYTE_PRESENT_POSE_CHECK", nullptr);
    env.set("HALCYTE_PRESENT_WATCH", nullptr);
    auto clock = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    LogCapture log;
    Renderer r(42, *quadAhead(), kernelFolder() / "ray.dxil", 32, 24);
    r.setClock([c = clock] { return *c; });
    int layouts = 0;
    r.setPresentationLayout([&](int) { ++layouts; });
    LightingSettings s = verticalFov(60, 32, 24);
    r.draw(explicitCamera({0, 0, 0}, {0, 0, -1}, {0, 1, 0}), Vec3f{0, 0, 0}, s);
    r.waitIdle();
    EXPECT_EQ(r.presentCount(), 1u);
    // The camera moves on but the old picture is presented again: stale, with the log once.
    ++r.frameState().cameraChangeCount;
    r.submitPresentList("Test present");
    r.waitIdle();
    EXPECT_EQ(log.last("PRESENT STALE"), "PRESENT STALE what=Test present content=1 camera=2 behind=1 since_camera_ms=0 run=1 total=1");
    EXPECT_EQ(log.count("PRESENT LOG age_ms="), 2u);
    r.submitPresentList("Test present");
    EXPECT_EQ(log.count("PRESENT LOG age_ms="), 2u);
    // No frame reaches the screen any more: the watch reports the stall and lays the
    // window out again.
    r.swapChain()->setShownHook([](std::uint32_t, std::int64_t&) { return false; });
    for (int i = 0; i < 55; ++i) {
        *clock += std::chrono::milliseconds(10);
        r.setPresentedGeneration(r.frameState().cameraChangeCount);
        r.submitPresentList("Present");
        r.waitIdle();
    }
    EXPECT_EQ(log.count("PRESENT STALL shown_present="), 2u);
    EXPECT_NE(log.last("PRESENT STALL").find(" attempt=2 recover=yes"), std::string::npos);
    EXPECT_EQ(layouts, 2);
}

TEST(PresentList, TheSixtiethPresentPrintsStatistics) {
    ::setenv("HALCYTE_PRESENT_STATS", "1", 1);
    LogCapture log;
    Renderer r(42, *quadAhead(), kernelFolder() / "ray.dxil", 32, 24);
    ::unsetenv("HALCYTE_PRESENT_STATS");
    // Without any frame statistics there is no latency to measure.
    r.swapChain()->setShownHook([](std::uint32_t, std::int64_t&) { return false; });
    for (int i = 0; i < 59; ++i) r.submitPresentList("Present");
    EXPECT_EQ(log.count("PRESENT STATS"), 0u);
    r.submitPresentList("Present");
    EXPECT_EQ(log.count("PRESENT STATS mode=window presents=60 fps="), 1u);
    EXPECT_NE(log.last("PRESENT STATS").find(" latency_ms=-1 latency_samples=0"), std::string::npos);
    r.waitIdle();
}

TEST(PresentList, WithoutAWindowPresentsRunThePostPassesOnly) {
    Environment env;
    env.set("HALCYTE_PRESENT_POSE_CHECK", "0");
    LogCapture log;
    Renderer r(0, *quadAhead(), kernelFolder() / "ray.dxil", 32, 24);
    EXPECT_EQ(r.ensurePresentTarget(), nullptr);
    traceFrame(r);
    LightingSettings s;
    s[lw::exposure] = 1;
    r.postProcessAndPresent(s);
    EXPECT_EQ(r.presentCount(), 2u);
    EXPECT_EQ(log.count("PRESENT POSE CHECK off"), 1u);
}
