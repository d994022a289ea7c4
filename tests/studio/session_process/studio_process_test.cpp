// The studio as a user starts it: the real program on a private X server, read through its
// log lines, its exit code and screenshots of the screen.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <sched.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "gpu/device_recovery.h"
#include "sample_project.h"
#include "support/live_process.h"
#include "support/loopback_port.h"
#include "support/process_driver.h"
#include "studio_display.h"
#include "xvfb_server.h"

namespace fs = std::filesystem;
using namespace test_support;

namespace {

// Every `step`-th pixel of the box over the viewport (x 60 to 980, y 60 to 560 of the screen),
// read in one request.
std::uint64_t screenSum(XvfbServer& x, int step) {
    constexpr int left = 60, top = 60, width = 920, height = 500;
    const std::vector<std::uint32_t> box = x.rootPixels(left, top, width, height);
    if (box.empty()) return 0;
    std::uint64_t sum = 0;
    for (int y = 0; y < height; y += step)
        for (int px = 0; px < width; px += step) sum = sum * 31 + box[static_cast<std::size_t>(y) * width + px];
    return sum;
}

int samplesOf(const std::string& statusLine) {
    const auto at = statusLine.find(" samples=");
    return at == std::string::npos ? -1 : std::stoi(statusLine.substr(at + 9));
}

// The viewport's pictures as they reach the screen: a thread of the test reads a strip across
// the viewport (x 380 to 1220, y 480 to 540) every 10 ms and keeps the times at which it changed.
class ViewportWatch {
public:
    using Clock = std::chrono::steady_clock;
    explicit ViewportWatch(XvfbServer& x)
        : thread_([this, &x] {
              std::uint64_t last = 0;
              while (!stop_) {
                  std::uint64_t sum = 0;
                  for (const std::uint32_t pixel : x.rootPixels(380, 480, 840, 60)) sum = sum * 31 + pixel;
                  if (sum != last) {
                      std::lock_guard lock(mutex_);
                      changes_.push_back(Clock::now());
                  }
                  last = sum;
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              }
          }) {}
    ~ViewportWatch() {
        stop_ = true;
        thread_.join();
    }
    // Whether the picture changed between `from` and `to`.
    bool changedBetween(Clock::time_point from, Clock::time_point to) {
        std::lock_guard lock(mutex_);
        return std::any_of(changes_.begin(), changes_.end(), [&](Clock::time_point t) { return t >= from && t <= to; });
    }

private:
    std::mutex mutex_;
    std::vector<Clock::time_point> changes_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace

TEST(StudioProcess, OpensTheSampleProjectAndConvergesUntilSigterm) {
    XvfbServer x;
    ASSERT_TRUE(x.running());
    const fs::path project = fs::canonical(kSampleFolder / "interior.pstudio");
    const fs::path opened = sampleProjectWithoutDenoiser("converge-project");
    const std::string home = freshFolder("converge");
    ProcessOptions options = studioOnDisplay(x, home);
    keepEndlessViewport(home);  // the test watches the samples and the picture grow
    options.setEnv["HALCYTE_PERF_LOG"] = "1";  // the frame timings beside each status line
    LiveProcess studio(halcyteBinary(), {opened.string(), "--offline"}, options);
    const auto ready = studio.waitForLine("READY ", std::chrono::seconds(60));
    ASSERT_TRUE(ready);
    EXPECT_EQ(*ready, "READY DXR 1.1, 1920x1080, offline scene=" + (project.parent_path() / "scene.pgr").string());
    ASSERT_TRUE(studio.waitForLine("FIRST FRAME scene=" + (project.parent_path() / "scene.pgr").string()));
    const auto first = studio.waitForLine("VIEWER STATUS ");
    ASSERT_TRUE(first);
    const std::uint64_t early = screenSum(x, 16);
    // A later status line counts more samples: on a busy machine the first frames can restart
    // the accumulation, so the wait is for the count, not for a number of lines.
    std::optional<std::string> later;
    for (int i = 0; i < 200 && (!later || samplesOf(*later) <= samplesOf(*first)); ++i) {
        later = studio.waitForLine("VIEWER STATUS ", std::chrono::seconds(60));
        if (!later) break;
    }
    ASSERT_TRUE(later);
    EXPECT_GT(samplesOf(*later), samplesOf(*first));
    // The status line is written once the frame is drawn. Its picture reaches the window once
    // the software GPU's queue has presented it, which on a crowded machine can be a little
    // later. The screen is watched until it shows a new picture; a viewport that stopped
    // presenting never does.
    std::uint64_t shown = screenSum(x, 16);
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         shown == early && std::chrono::steady_clock::now() < until; shown = screenSum(x, 16))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(shown, early) << "the viewport keeps showing new samples";
    // The room takes the "core" kernel family: the warm-up compiled it in the pass the frames
    // trace, and neither the warm-up nor the frames compiled the "lean" one as well.
    EXPECT_TRUE(studio.waitForLine("KERNEL core blockers=none sampler=sobol"));
    EXPECT_TRUE(studio.waitForLine("SHADER WARMUP compiled ray-ld-core.dxil "));
    for (const std::string& line : studio.lines()) {
        if (line.rfind("SHADER WARMUP compiled ", 0) != 0) continue;
        EXPECT_EQ(line.find("-lean"), std::string::npos) << line;
    }
    const auto perf = studio.waitForLine("PERF frames=");
    ASSERT_TRUE(perf);
    std::smatch fields;
    ASSERT_TRUE(std::regex_match(*perf, fields, std::regex("PERF frames=[1-9][0-9]*\\.0 frame_ms=[0-9]+\\.[0-9] "
                                                           "gpu_trace_ms=([0-9]+\\.[0-9]) .* frame_gap_max_ms=[0-9]+\\.[0-9]")))
        << *perf;
    EXPECT_GT(std::stod(fields[1]), 0.0) << "the trace is timed on the GPU";
    ::kill(studio.pid(), SIGTERM);
    EXPECT_TRUE(studio.waitForLine("EXIT STEP session-released"));
    EXPECT_TRUE(studio.waitForLine("EXIT END normal"));
    EXPECT_EQ(studio.finish(), 0);
}

// A frame's picture reaches the screen once the software GPU's queue presents it, even when the
// studio's thread already waits on the GPU for the next frame (a slow frame leaves no pacing
// wait). Every long frame (a "FRAME LONG" line, written just before its present) is followed by
// a new picture within half its time (from a quarter of it before the test read the line),
// where a picture painted only once the next frame is done comes a whole frame late, or never
// when the next one replaces it. The first frame's picture is the viewport's first. The studio
// runs on one processor of the test's own, so that its frames of the sample room take longer
// than a pacing wait on any machine (and trace no more than one processor's worth meanwhile).
TEST(StudioProcess, ShowsEachFramesPictureWhileTheNextFrameIsTraced) {
    XvfbServer x;
    ASSERT_TRUE(x.running());
    const fs::path opened = sampleProjectWithoutDenoiser("picture-project");
    const std::string home = freshFolder("picture");
    ProcessOptions options = studioOnDisplay(x, home);
    keepEndlessViewport(home);
    ViewportWatch watch(x);
    // A child takes the processors of the thread that starts it: this thread holds one of its
    // own while the studio starts, then all of them again.
    cpu_set_t own, one;
    ASSERT_EQ(::sched_getaffinity(0, sizeof own, &own), 0);
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &own)) {
            CPU_SET(cpu, &one);
            break;
        }
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    LiveProcess studio(halcyteBinary(), {opened.string(), "--offline"}, options);
    ASSERT_EQ(::sched_setaffinity(0, sizeof own, &own), 0);
    ASSERT_TRUE(studio.waitForLine("READY ", std::chrono::seconds(60)));
    struct Frame {
        std::string line;
        ViewportWatch::Clock::time_point read;
    };
    std::vector<Frame> frames;
    for (int i = 0; i < 8; ++i) {
        const auto line = studio.waitForLine("FRAME LONG ", std::chrono::seconds(i == 0 ? 60 : 20));
        if (!line) break;  // frames under 250 ms are not logged: their pacing wait paints them
        frames.push_back({*line, ViewportWatch::Clock::now()});
    }
    const auto msOf = [](const Frame& f) { return std::chrono::milliseconds(std::stoi(f.line.substr(f.line.find(" ms=") + 4))); };
    if (!frames.empty()) std::this_thread::sleep_until(frames.back().read + msOf(frames.back()) / 2 + std::chrono::milliseconds(100));
    int checked = 0;
    for (const Frame& f : frames) {
        if (f.line.find(" kind=idle ") != std::string::npos) continue;  // a resting view's bands
        const std::chrono::milliseconds ms = msOf(f);
        EXPECT_TRUE(watch.changedBetween(f.read - ms / 4, f.read + ms / 2)) << f.line;
        ++checked;
    }
    EXPECT_GE(checked, 4) << "long frames whose pictures were watched";
    ::kill(studio.pid(), SIGTERM);
    EXPECT_EQ(studio.finish(), 0);
}

TEST(StudioProcess, StartsEmptyWithoutAPath) {
    LiveProcess studio(halcyteBinary(), {"--offline"}, headlessStudio(freshFolder("empty")));
    ASSERT_TRUE(studio.waitForLine("RESOURCES empty-start handles=", std::chrono::seconds(30)));
    const auto ready = studio.waitForLine("EMPTY READY offline ms=", std::chrono::seconds(30));
    ASSERT_TRUE(ready);
    // Quitting from the empty studio opened nothing.
    ::kill(studio.pid(), SIGTERM);
    const auto end = studio.waitForLine("RESOURCES empty-end");
    ASSERT_TRUE(end);
    EXPECT_TRUE(std::regex_match(*end, std::regex("RESOURCES empty-end handles=[0-9]+ gdi=0 user=0 private_mb=[0-9]+ vram_mb=[0-9]+")))
        << *end;
    EXPECT_TRUE(studio.waitForLine("EXIT END normal"));
    EXPECT_EQ(studio.finish(), 0);
}

// The start-up road for the forms of its command line.
TEST(StudioProcess, StartUpTable) {
    const fs::path scene = fs::canonical(kSampleFolder / "scene.pgr");
    const std::string existing = freshFolder("capture-exists");
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string expectLine;   // awaited on standard output (empty: none)
        int exitCode;             // after SIGTERM, or of its own
        std::string expectError;  // on standard error (run to its end)
    };
    const std::vector<Case> cases = {
        {"scene file", {scene.string(), "--offline"}, "READY DXR 1.1, 1920x1080, offline scene=" + scene.string(), 0, ""},
        {"no path", {"--offline"}, "EMPTY READY offline ms=", 0, ""},
        {"live capture into an existing folder", {scene.string(), "--live-port=39911", "--live-capture=" + existing}, "",
         1, "Live capture needs a new directory"},
        {"unreadable project with an explicit port", {"/nonexistent/x.pstudio", "--live-port=39912"}, "", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessOptions options = headlessStudio(freshFolder("table"));
        if (c.expectLine.empty()) {
            options.timeout = std::chrono::seconds(60);
            const ProcessResult r = runProcess(halcyteBinary(), c.args, options);
            EXPECT_EQ(r.exitCode, c.exitCode);
            EXPECT_NE(r.err.find(c.expectError), std::string::npos) << r.err;
            continue;
        }
        LiveProcess studio(halcyteBinary(), c.args, options);
        EXPECT_TRUE(studio.waitForLine(c.expectLine, std::chrono::seconds(60)));
        EXPECT_EQ(studio.finish(SIGTERM), c.exitCode);
    }
}

// An unreadable project with an explicit Live Link port has no empty studio to fall back to:
// once the splash is gone a box says why, and the studio ends with 1 when it is closed.
TEST(StudioProcess, AnUnreadableProjectWithAPortShowsWhyBeforeItEnds) {
    XvfbServer x;
    ASSERT_TRUE(x.running());
    const std::string port = std::to_string(freeLoopbackPort());
    LiveProcess studio(halcyteBinary(), {"/nonexistent/unreadable.pstudio", "--live-port=" + port},
                       studioOnDisplay(x, freshFolder("unreadable")));
    ASSERT_TRUE(studio.waitForLine("LIVE SPLASH closed", std::chrono::seconds(60)));
    std::string box;
    for (int i = 0; i < 300 && box.empty(); ++i) {
        std::string out;
        x.run("xdotool", {"search", "--onlyvisible", "--name", "^Halcyte$"}, &out);
        box = out.substr(0, out.find('\n'));
        if (box.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(box.empty()) << "the box that says why the studio ends";
    x.run("import", {"-window", "root", (fs::path(HALCYTE_TEST_BINARY_DIR) / "studio-unreadable-project.png").string()});
    x.run("xdotool", {"windowfocus", "--sync", box});
    x.run("xdotool", {"key", "Return"});
    EXPECT_EQ(studio.finish(), 1);
}

// A start with a project and a folder takes the orbit request a script drops in that folder.
TEST(StudioProcess, TakesTheLocalOrbitRequestOfItsFolder) {
    const fs::path project = fs::canonical(kSampleFolder / "interior.pstudio");
    const fs::path folder = freshFolder("orbit-request");
    const fs::path request = folder / "local-orbit.request";
    LiveProcess studio(halcyteBinary(), {project.string(), folder.string()}, headlessStudio(freshFolder("orbit-home")));
    ASSERT_TRUE(studio.waitForLine("FIRST FRAME scene=", std::chrono::seconds(60)));
    std::ofstream(request) << "1";
    bool taken = false;
    for (int i = 0; i < 300 && !taken; ++i, std::this_thread::sleep_for(std::chrono::milliseconds(100)))
        taken = !fs::exists(request);
    EXPECT_TRUE(taken) << "the studio takes the request from its folder";
    EXPECT_EQ(studio.finish(SIGTERM), 0);
}

// The restarted process reopens the snapshot project, replays the lost process's live edits
// and deletes both files.
TEST(StudioProcess, TakesOverAGpuRelaunchAndDeletesItsSnapshot) {
    const std::string home = freshFolder("relaunch");
    ProcessOptions options = headlessStudio(home);
    options.setEnv["HALCYTE_CACHE_DIR"] = home + "/cache-root";
    // The snapshot project and the record, where a failed studio leaves them.
    const fs::path folder = fs::path(home) / "cache-root" / "recovery";
    fs::create_directories(folder);
    const fs::path snapshot = folder / "gpu-relaunch-999999.pstudio";
    fs::copy_file(kSampleFolder / "interior.pstudio", snapshot);
    {
        // The project names its scene relative to its own folder.
        std::ifstream in(snapshot);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        in.close();
        const std::string from = "\"scene\": \"", to = "\"scene\": \"" + fs::canonical(kSampleFolder).string() + "/";
        if (const auto at = text.find(from); at != std::string::npos) text.replace(at, from.size(), to);
        std::ofstream(snapshot) << text;
    }
    // The live edits the lost process had made: one moved object.
    const fs::path journal = folder / "gpu-relaunch-999999.live.json";
    std::ofstream(journal) << R"({"transforms":[{"instance":0,"worldFromObject":[1,0,0,0.25,0,1,0,0,0,0,1,0]}]})";
    gpu::RecoverySnapshot record;
    record.snapshot = snapshot;
    record.journal = journal;
    record.reason = "test";
    record.parent = 999999;
    const fs::path marker = folder / "relaunch.json";
    ASSERT_TRUE(gpu::writeRecoverySnapshot(marker, record));
    options.setEnv["HALCYTE_GPU_RELAUNCH"] = marker.string();
    LiveProcess studio(halcyteBinary(), {}, options);
    const auto started = studio.waitForLine("GPU RELAUNCH started", std::chrono::seconds(60));
    ASSERT_TRUE(started);
    EXPECT_NE(started->find("reason=test attempt=1 safe_mode=0 previous_ended=1"), std::string::npos) << *started;
    EXPECT_TRUE(studio.waitForLine("READY DXR 1.1, 1920x1080, "));
    EXPECT_TRUE(studio.waitForLine(
        "GPU RECOVERY live edits replayed additions=0 transforms=1 materials=0 lights=0 visibility=0 assign_batches=0"));
    EXPECT_TRUE(studio.waitForLine("GPU RELAUNCH READY scene="));
    EXPECT_TRUE(studio.waitForLine(
        "STATUS MESSAGE text=The graphics driver reset; Halcyte restarted and reopened your scene."));
    EXPECT_FALSE(fs::exists(snapshot));
    EXPECT_FALSE(fs::exists(journal));
    studio.finish(SIGTERM);
}

// Every 12th command list removes the device: the studio reopens the scene with its camera,
// turns safe mode on at the second loss, and after the fourth in ten minutes starts itself
// again and ends with 75, as an orderly end: its discovery file and private temp folder are
// gone and its exit file says 75. The new process reopens the scene.
TEST(StudioProcess, ReopensAfterDeviceLossesAndRestartsAfterTheFourth) {
    const std::string home = freshFolder("device-loss");
    ProcessOptions options = headlessStudio(home);
    // The device goes after twelve frames, again and again: the view samples on, traced at a
    // quarter of its size, and is never denoised at rest.
    keepEndlessViewportWithoutIdleDenoise(home);
    options.setEnv["HALCYTE_INTERACTIVE_RESOLUTION"] = "viewport-25";
    options.setEnv["HALCYTE_CACHE_DIR"] = home + "/cache-root";
    options.setEnv["HALCYTE_SGPU_FAULTS"] = "remove_after=12";
    const fs::path project = fs::canonical(kSampleFolder / "interior.pstudio");
    const std::string scene = (project.parent_path() / "scene.pgr").string();
    LiveProcess studio(halcyteBinary(), {project.string(), "--offline"}, options);
    const auto locations = studio.waitForLine("DATA LOCATIONS who=studio ", std::chrono::seconds(30));
    ASSERT_TRUE(locations);
    const std::string tempMark = " temp=\"";
    const std::size_t tempAt = locations->find(tempMark) + tempMark.size();
    const fs::path privateTemp = locations->substr(tempAt, locations->find('"', tempAt) - tempAt);
    const auto listening = studio.waitForLine("CONTROL SERVER listening ", std::chrono::seconds(60));
    ASSERT_TRUE(listening);
    const fs::path discovery = listening->substr(listening->find(" file=") + 6);
    ASSERT_TRUE(fs::exists(discovery)) << "the discovery file while the studio runs";
    const fs::path exitFile = discovery.parent_path() / ("studio-" + std::to_string(studio.pid()) + ".exit");
    const auto captured = studio.waitForLine("GPU RECOVERY captured camera=", std::chrono::seconds(60));
    ASSERT_TRUE(captured);
    const std::string camera = captured->substr(29, captured->find(' ', 29) - 29);
    const auto ready = studio.waitForLine("GPU RECOVERY READY reason=DEVICE_REMOVED seconds=", std::chrono::seconds(60));
    ASSERT_TRUE(ready);
    EXPECT_TRUE(ready->ends_with(" link_kept=0 camera=" + camera + " scene=" + scene)) << *ready;
    EXPECT_TRUE(studio.waitForLine(
        "STATUS MESSAGE text=The GPU driver reset; Halcyte recovered (camera, settings and edits kept)."));
    EXPECT_TRUE(studio.waitForLine("GPU SAFE MODE on", std::chrono::seconds(60)));
    EXPECT_TRUE(studio.waitForLine("GPU RELAUNCH needed why=3 recoveries in 10 minutes recent=0", std::chrono::seconds(90)));
    const auto child = studio.waitForLine("GPU RELAUNCH child_pid=");
    ASSERT_TRUE(child);
    EXPECT_TRUE(child->ends_with(" attempt=1 safe_mode=1 exit_code=75")) << *child;
    EXPECT_TRUE(studio.waitForLine("GPU RELAUNCH READY scene=" + scene, std::chrono::seconds(60)));
    const pid_t childPid = std::stoi(child->substr(23));
    ::kill(childPid, SIGKILL);
    EXPECT_EQ(studio.finish(), 75);
    EXPECT_FALSE(fs::exists(discovery)) << "the discovery file of the ended studio";
    std::ifstream exitText(exitFile);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(exitText)), {}), "75\n") << "the exit file " << exitFile;
    EXPECT_FALSE(fs::exists(privateTemp)) << privateTemp;
}
