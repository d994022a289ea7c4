// Lines other programs read from the studio, from the real program on a private X server:
// the once-a-second status line says what the viewport really does (the metered exposure,
// the idle denoise, the trace of a moving view), the live-edit baseline is timed where it is
// taken, and the render frame is drawn over the viewport as soon as the window shows.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "storage/project_file.h"
#include "sample_project.h"
#include "support/live_process.h"
#include "support/loopback_port.h"
#include "support/process_driver.h"
#include "studio_display.h"
#include "xvfb_server.h"

namespace fs = std::filesystem;
using namespace test_support;

namespace {

// The sample project with a change, saved beside its scene under another name (its scene
// path stays the sample's).
fs::path sampleProjectWith(const std::string& name, const std::function<void(StudioProject&)>& change) {
    const fs::path sample = fs::canonical(kSampleFolder / "interior.pstudio");
    StudioProject project = storage::loadStudioProject(sample);
    change(project);
    const fs::path copy = fs::path(freshFolder(name)) / "interior.pstudio";
    storage::writeStudioProjectFile(copy, project);
    return copy;
}

// The key=value fields of a status line.
std::map<std::string, std::string> fieldsOf(const std::string& line) {
    std::map<std::string, std::string> fields;
    std::istringstream words(line);
    for (std::string word; words >> word;)
        if (const std::size_t eq = word.find('='); eq != std::string::npos) fields[word.substr(0, eq)] = word.substr(eq + 1);
    return fields;
}

std::string firstWindow(XvfbServer& x) {
    std::string found;
    x.run("xdotool", {"search", "--onlyvisible", "--name", "Halcyte"}, &found);
    std::istringstream windows(found);
    std::string window;
    windows >> window;
    return window;
}

}  // namespace

TEST(StudioStatusLines, TheStatusLineSaysWhatTheViewportDoes) {
    XvfbServer x;
    ASSERT_TRUE(x.running());
    const fs::path project = sampleProjectWith("status-exposure", [](StudioProject& p) { p.autoExposure = true; });
    const std::uint16_t port = freeLoopbackPort();
    const std::string home = freshFolder("status-lines");
    const ProcessOptions options = studioOnDisplay(x, home);
    keepEndlessViewport(home);  // the status lines read are those of a view sampling on, with its idle denoise
    LiveProcess studio(halcyteBinary(), {project.string(), "--live-port=" + std::to_string(port)}, options);

    // A studio that listens for a host takes the scene's live baseline before it is ready.
    const auto baseline = studio.waitForLine("LIVE BASELINE ", std::chrono::seconds(60));
    EXPECT_TRUE(baseline && std::regex_match(*baseline, std::regex("LIVE BASELINE where=session ms=[0-9]+")))
        << baseline.value_or("no baseline line");
    ASSERT_TRUE(studio.waitForLine("READY DXR 1.1, 1920x1080, localhost:" + std::to_string(port), std::chrono::seconds(60)));
    ASSERT_TRUE(studio.waitForLine("FIRST FRAME scene=", std::chrono::seconds(60)));

    // At rest: the metered exposure of the project's auto exposure, the idle denoise's state,
    // the traced size of a still view.
    std::map<std::string, std::string> still;
    for (int i = 0; i < 10; ++i) {
        const auto line = studio.waitForLine("VIEWER STATUS ", std::chrono::seconds(30));
        ASSERT_TRUE(line);
        still = fieldsOf(*line);
        if (std::stod(still["auto_ev"]) != 0) break;
    }
    EXPECT_NE(std::stod(still["auto_ev"]), 0.0) << "the metered exposure of the picture";
    EXPECT_TRUE(std::regex_match(still["idle_denoise"], std::regex("waiting|unavailable|idle:[0-9]+")))
        << still["idle_denoise"];
    EXPECT_EQ(still["trace_size"], still["render_size"]);
    EXPECT_EQ(still["trace_width"] + "x", still["trace_size"].substr(0, still["trace_size"].find('x') + 1));

    // Moving: the view walks sideways while A is held; the frames it draws are moving frames
    // the governor times, traced at its scale.
    const std::string window = firstWindow(x);
    ASSERT_FALSE(window.empty());
    x.run("xdotool", {"mousemove", std::to_string(343 + 457), std::to_string(50 + 216 + 257)});
    x.run("xdotool", {"click", "--window", window, "1"});
    x.run("xdotool", {"keydown", "--window", window, "a"});
    // The governor settles on its scale from the moving frames it has timed, sooner or later
    // as busy as the machine is: the lines are read until one shows a scaled trace.
    bool timed = false, scaled = false;
    for (int i = 0; i < 60 && !(timed && scaled); ++i) {
        const auto line = studio.waitForLine("VIEWER STATUS ", std::chrono::seconds(30));
        if (!line) break;
        auto f = fieldsOf(*line);
        timed = timed || std::stod(f["moving_ms"]) > 0;
        // A scaled trace is smaller than the render.
        if (f["scale"] != "1.00") {
            scaled = true;
            EXPECT_NE(f["trace_size"], f["render_size"]) << "scale=" << f["scale"];
        }
        EXPECT_EQ(f["depth_cap"] == "0" || f["depth_cap"] == "2", true) << f["depth_cap"];
    }
    x.run("xdotool", {"keyup", "--window", window, "a"});
    EXPECT_TRUE(timed) << "moving_ms of the governor's moving frames";
    // Traced on the processor, a moving view is slow enough for the governor to scale it down.
    EXPECT_TRUE(scaled) << "a moving frame traced at the governor's scale";
    x.run("import", {"-window", "root", (fs::path(HALCYTE_TEST_BINARY_DIR) / "status-lines.png").string()});
    EXPECT_EQ(studio.finish(SIGTERM), 0);
}

TEST(StudioStatusLines, TheRenderFrameIsDrawnWhenTheWindowFirstShows) {
    XvfbServer x;
    ASSERT_TRUE(x.running());
    // A square output in the wide viewport: the frame stands inside it.
    const fs::path project = sampleProjectWith("status-frame", [](StudioProject& p) {
        p.outputWidth = 1000;
        p.outputHeight = 1000;
    });
    const std::string home = freshFolder("status-frame-home");
    const ProcessOptions options = studioOnDisplay(x, home);
    keepEndlessViewport(home);  // the test waits for the drawing view's status line
    LiveProcess studio(halcyteBinary(), {project.string(), "--offline"}, options);
    // No menu or command asks for it: the shell draws it as its window first shows.
    const auto frame = studio.waitForLine("RENDER FRAME ", std::chrono::seconds(60));
    ASSERT_TRUE(frame);
    EXPECT_EQ(*frame, "RENDER FRAME visible=1 output=1000x1000 guides=0 zoom=1");
    ASSERT_TRUE(studio.waitForLine("FIRST FRAME scene=", std::chrono::seconds(60)));
    ASSERT_TRUE(studio.waitForLine("VIEWER STATUS ", std::chrono::seconds(30)));
    x.run("import", {"-window", "root", (fs::path(HALCYTE_TEST_BINARY_DIR) / "status-frame.png").string()});
    EXPECT_EQ(studio.finish(SIGTERM), 0);
}
