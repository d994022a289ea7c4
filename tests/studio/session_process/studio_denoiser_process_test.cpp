// The viewport denoiser as a user meets it: the real program on a private X server opens the
// sample project (its viewport denoiser on), starts the denoisers beside the first frames,
// and once the view rests shows OpenImageDenoise's picture, faded in; the log says each step
// and a screenshot of the denoised view is kept beside the tests.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "platform/os/ini_file.h"
#include "support/live_process.h"
#include "sample_project.h"
#include "support/loopback_port.h"
#include "support/peer_tools.h"
#include "support/process_driver.h"
#include "studio_display.h"
#include "xvfb_server.h"

namespace fs = std::filesystem;
using namespace test_support;

namespace {

// The studio's smallest window, which fills a screen of this size: OpenImageDenoise on the CPU
// takes seconds for each denoised picture of the viewport's size, about half as many at the
// 614 x 345 of this window as at the 914 x 514 of a 1600-wide screen's.
constexpr const char* kSmallestWindowScreen = "1300x850x24";

// The view's trace, which is what the idle denoise captures and denoises: a quarter of the
// viewport's width and height (154 x 86), where OpenImageDenoise takes a tenth of the time it
// takes on the whole viewport and the upscaled picture still shows the room.
constexpr const char* kDenoisedTraceSize = "viewport-25";

// A studio on `x` whose view traces at the denoised tests' size.
ProcessOptions denoisedStudioOnDisplay(const XvfbServer& x, const std::string& home) {
    ProcessOptions options = studioOnDisplay(x, home);
    options.setEnv["HALCYTE_INTERACTIVE_RESOLUTION"] = kDenoisedTraceSize;
    return options;
}

// The distinct colours of a grid over the viewport (614 x 345 at 343, 258 of the smallest window).
std::size_t viewportColours(XvfbServer& x) {
    std::set<std::uint32_t> colours;
    for (int py = 258 + 20; py < 258 + 345; py += 40)
        for (int px = 343 + 20; px < 343 + 614; px += 60) colours.insert(x.rootPixel(px, py));
    return colours.size();
}

// Whether the process maps the OpenImageDenoise core library (the idle denoise's library,
// about 50 MB of code and weights that the loader maps and relocates).
bool mapsDenoiserLibrary(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("libOpenImageDenoise_core") != std::string::npos) return true;
    return false;
}

}  // namespace

// With the idle denoise switched off a studio that opens a scene and rests never loads
// OpenImageDenoise: the view's own denoiser starts, but nothing the idle denoise needs is
// paid for.
TEST(StudioDenoiserProcess, WithTheIdleDenoiseOffTheLibraryIsNeverLoaded) {
    XvfbServer x;
    ASSERT_TRUE(x.running());
    const fs::path home = freshFolder("studio-denoiser-off");
    restViewportAfter(home.string(), 1);
    ini_file::writeString(home / "config" / "halcyte" / "viewer.ini", "viewer", "idleDenoise", "0");
    const ProcessOptions options = studioOnDisplay(x, home.string());
    const fs::path project = fs::canonical(kSampleFolder / "interior.pstudio");
    LiveProcess studio(halcyteBinary(), {project.string(), "--offline"}, options);
    ASSERT_TRUE(studio.waitForLine("FIRST FRAME scene=", std::chrono::seconds(60)));
    ASSERT_TRUE(studio.waitForLine("VIEWER IDLE samples=1 limit=1", std::chrono::seconds(60)));
    ASSERT_TRUE(studio.waitForLine("RESOURCES first-frame", std::chrono::seconds(60)));
    EXPECT_TRUE(studio.waitForLine("DENOISER STARTUP done s=", std::chrono::seconds(30)));
    // The loop asks the idle denoise about the still view on each turn after the first frame:
    // two seconds of turns give a load every chance to show.
    bool loaded = false;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
         !loaded && std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(std::chrono::milliseconds(50)))
        loaded = mapsDenoiserLibrary(studio.pid());
    EXPECT_FALSE(loaded);
    for (const std::string& line : studio.lines())
        EXPECT_EQ(line.rfind("IDLE DENOISE enter", 0), std::string::npos) << line;
}

TEST(StudioDenoiserProcess, TheRestingViewIsDenoisedOnScreen) {
    XvfbServer x(kSmallestWindowScreen);
    ASSERT_TRUE(x.running());
    const fs::path home = freshFolder("studio-denoiser");
    const ProcessOptions options = denoisedStudioOnDisplay(x, home.string());
    // The test reads the idle denoise of the resting view: the product's idle denoise, the view
    // resting at the first sample count the idle denoise captures (4) instead of tracing on
    // beside OpenImageDenoise, whose second picture nothing reads.
    keepEndlessViewport(home.string());
    restViewportAfter(home.string(), 4);
    const fs::path project = fs::canonical(kSampleFolder / "interior.pstudio");
    LiveProcess studio(halcyteBinary(), {project.string(), "--offline"}, options);

    // The sample project leaves the viewport denoiser on Auto, so the start-up also probes DLSS
    // Ray Reconstruction (unavailable here: the view keeps the own denoiser).
    ASSERT_TRUE(studio.waitForLine("DENOISER STARTUP background nrd=1 dlss=1", std::chrono::seconds(60)));
    ASSERT_TRUE(studio.waitForLine("FIRST FRAME scene=", std::chrono::seconds(60)));
    EXPECT_TRUE(studio.waitForLine("DENOISER STARTUP done s=", std::chrono::seconds(30)));
    // The view rests: the idle denoise enters, shows its picture and fades it in.
    EXPECT_TRUE(studio.waitForLine("IDLE DENOISE enter epoch=", std::chrono::seconds(60)));
    const auto shown = studio.waitForLine("IDLE DENOISE shown samples=", std::chrono::seconds(90));
    ASSERT_TRUE(shown);
    EXPECT_NE(shown->find(" quality=high"), std::string::npos) << *shown;
    const auto clean = studio.waitForLine("IDLE DENOISE clean samples=", std::chrono::seconds(30));
    ASSERT_TRUE(clean);
    // The fade takes a step per turn of the resting loop, which waits 10 ms between turns: the
    // viewport's own presents must not wake it early (each step blends and presents a picture).
    const long fadeMs = std::stol(shown->substr(shown->find(" fade_ms=") + 9));
    const long steps = std::stol(clean->substr(clean->find(" blend_steps=") + 13));
    EXPECT_LE(steps, fadeMs / 10 + 5) << *shown << "\n" << *clean;
    x.run("import", {"-window", "root", (fs::path(HALCYTE_TEST_BINARY_DIR) / "studio-denoiser-rest.png").string()});
    EXPECT_GT(viewportColours(x), 20u) << "the viewport shows the room, not a flat fill";
    std::ofstream log(fs::path(HALCYTE_TEST_BINARY_DIR) / "studio-denoiser.log");
    for (const std::string& line : studio.lines()) log << line << "\n";
}

// A view that reaches its sample limit before the idle delay has passed rests at once: the
// idle denoise still shows its picture of the resting view once the delay has passed, made
// from the samples of the limit and none more. (The delay is long beside the four small
// frames, so that the view always rests before it.)
TEST(StudioDenoiserProcess, AViewRestingBeforeTheDelayIsDenoisedOnceTheDelayHasPassed) {
    XvfbServer x(kSmallestWindowScreen);
    ASSERT_TRUE(x.running());
    const fs::path home = freshFolder("studio-denoiser-early-rest");
    const ProcessOptions options = denoisedStudioOnDisplay(x, home.string());
    keepEndlessViewport(home.string());
    restViewportAfter(home.string(), 4);
    ini_file::writeString(home / "config" / "halcyte" / "viewer.ini", "viewer", "idleDenoiseDelayMs", "3000");
    const fs::path project = fs::canonical(kSampleFolder / "interior.pstudio");
    LiveProcess studio(halcyteBinary(), {project.string(), "--offline"}, options);
    ASSERT_TRUE(studio.waitForLine("FIRST FRAME scene=", std::chrono::seconds(60)));
    ASSERT_TRUE(studio.waitForLine("VIEWER IDLE samples=4 limit=4", std::chrono::seconds(60)));
    const auto shown = studio.waitForLine("IDLE DENOISE shown samples=", std::chrono::seconds(90));
    ASSERT_TRUE(shown) << "the resting view was never denoised";
    EXPECT_EQ(shown->rfind("IDLE DENOISE shown samples=4 ", 0), 0u) << *shown;
    EXPECT_GE(std::stol(shown->substr(shown->find(" since_still_ms=") + 16)), 3000) << *shown;
    EXPECT_TRUE(studio.waitForLine("IDLE DENOISE clean samples=4 ", std::chrono::seconds(30)));
}

// A Live Link host edits a material while the view rests: the edit restarts the view's
// accumulation and, once the view rests again, the idle denoise shows the new picture (the
// edit leaves the viewport a viewport, not a final render). Each of two edits in a row.
TEST(StudioDenoiserProcess, ALiveMaterialEditIsDenoisedAgainOnceTheViewRests) {
    // Each of the three denoised pictures waited for is of the viewport's size.
    XvfbServer x(kSmallestWindowScreen);
    ASSERT_TRUE(x.running());
    const fs::path home = freshFolder("studio-denoiser-live");
    ProcessOptions options;
    isolateUserFolders(options, home.string());
    // The product's idle denoise; the view rests at the first sample count it captures (4), so
    // that an edit's picture is the next one denoised and no later count's denoise takes the
    // cores from it.
    restViewportAfter(home.string(), 4);
    options.setEnv["DISPLAY"] = x.display();
    options.setEnv["HALCYTE_INTERACTIVE_RESOLUTION"] = kDenoisedTraceSize;
    const std::uint16_t port = freeLoopbackPort();
    const fs::path project = fs::canonical(kSampleFolder / "interior.pstudio");
    LiveProcess studio(halcyteBinary(), {project.string(), "--live-port=" + std::to_string(port)}, options);
    struct KeepLog {
        LiveProcess& studio;
        ~KeepLog() {
            std::ofstream out(fs::path(HALCYTE_TEST_BINARY_DIR) / "studio-denoiser-live.log");
            for (const std::string& line : studio.lines()) out << line << "\n";
        }
    } keepLog{studio};
    ASSERT_TRUE(studio.waitForLine("FIRST FRAME scene=", std::chrono::seconds(60)));
    ASSERT_TRUE(studio.waitForLine("IDLE DENOISE shown samples=", std::chrono::seconds(120)));

    const std::string script = R"(
import sys
sys.path.insert(0, sys.argv[1])
from live_host import linked_host
h = linked_host(int(sys.argv[2]))
s = h.request("update", materials=[{"layer": 1, "color": [float(v) for v in sys.argv[3].split(",")]}])
h.expect(s, "rendered")
print("OK edit")
)";
    for (const char* colour : {"0.8,0.2,0.1", "0.1,0.3,0.9"}) {
        ProcessOptions hostOptions;
        hostOptions.timeout = std::chrono::seconds(120);
        const ProcessResult host = runProcess(
            peers::resolve("python3"),
            {"-c", script, std::string(HALCYTE_SOURCE_DIR) + "/tests/peers", std::to_string(port), colour}, hostOptions);
        ASSERT_EQ(host.exitCode, 0) << host.out << host.err;
        ASSERT_TRUE(studio.waitForLine("LIVE MATERIALS layers=1 ", std::chrono::seconds(30))) << colour;
        // The denoised picture of the edited view (not one shown before the edit was applied).
        while (studio.waitForLine("IDLE DENOISE shown samples=", std::chrono::milliseconds(1))) {
        }
        EXPECT_TRUE(studio.waitForLine("IDLE DENOISE shown samples=", std::chrono::seconds(120))) << colour;
    }
    EXPECT_EQ(studio.finish(SIGTERM), 0);
}
