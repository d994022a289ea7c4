// A progressive load in the real studio on a private X server: the helper's stand-in plays
// its part over time beside a running `halcyte` (status, the preview's colours and emitter,
// then the complete scene), checked by the log lines and screenshots of the viewport.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/live_process.h"
#include "sample_project.h"
#include "support/process_driver.h"
#include "support/progressive_fixture.h"
#include "studio_display.h"
#include "xvfb_server.h"

namespace fs = std::filesystem;
using namespace test_support;

namespace {

// Mean red, green and blue of the viewport (914 x 514 at 343, 216 of the client, whose
// window stands at 0, 50), from a grid of screen pixels.
std::array<double, 3> viewportMean(XvfbServer& x) {
    std::array<double, 3> sum{};
    int n = 0;
    for (int y = 50 + 216 + 20; y < 50 + 216 + 514; y += 24)
        for (int px = 343 + 20; px < 343 + 914; px += 32, ++n) {
            const std::uint32_t c = x.rootPixel(px, y);
            sum[0] += (c >> 16) & 0xFF, sum[1] += (c >> 8) & 0xFF, sum[2] += c & 0xFF;
        }
    for (double& s : sum) s /= n;
    return sum;
}

// Lets the viewport converge a little on what it shows now: until a status line counts 16
// samples or more, or the view rests with as many (at most 30 such lines). A preview's view
// rests at its sample cap, and a fast machine traces from below 16 to the cap between two
// status lines, after which the resting view writes none.
void settle(LiveProcess& studio) {
    for (int i = 0; i < 30;) {
        const std::optional<std::string> line = studio.waitForLine("VIEWER ", std::chrono::seconds(30));
        ASSERT_TRUE(line) << "neither a status line nor the view's rest came; the last lines:\n"
                          << [&] {
                                 std::string tail;
                                 const std::vector<std::string>& lines = studio.lines();
                                 for (std::size_t k = lines.size() > 40 ? lines.size() - 40 : 0; k < lines.size(); ++k)
                                     tail += lines[k] + "\n";
                                 return tail;
                             }();
        if (!line->starts_with("VIEWER STATUS ") && !line->starts_with("VIEWER IDLE samples=")) continue;
        ++i;
        const std::size_t at = line->find("samples=");
        if (at != std::string::npos && std::stoi(line->substr(at + 8)) >= 16) return;
    }
}

// Looks at the viewport every fifth of a second, for up to 30 s, until it shows what `shows`
// accepts; the last picture either way.
std::array<double, 3> waitForPicture(XvfbServer& x, const std::function<bool(const std::array<double, 3>&)>& shows) {
    std::array<double, 3> mean = viewportMean(x);
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !shows(mean) && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        mean = viewportMean(x);
    }
    return mean;
}

bool greenDominates(const std::array<double, 3>& c) { return c[1] > 1.3 * std::max(c[0], c[2]); }
double brightness(const std::array<double, 3>& c) { return c[0] + c[1] + c[2]; }

void standIn(const fs::path& folder, std::vector<std::string> args) {
    std::string error;
    ASSERT_TRUE(runProgressiveStandIn(folder, std::move(args), &error)) << error;
}

}  // namespace

TEST(StudioProgressiveProcess, ThePreviewFillsInAndHandsOverToTheCompleteScene) {
    XvfbServer x;
    ASSERT_TRUE(x.running());
    const fs::path home = freshFolder("progressive-studio");
    const fs::path folder = writeSamplePreview(kSampleFolder, "progressive-studio-preview");
    const fs::path complete = copySampleScene(kSampleFolder, "progressive-studio-complete");
    standIn(folder, {"attach"});
    standIn(folder, {"status", "--stage", "materials"});
    standIn(folder, {"progress", "--models", "3", "--total", "8"});
    ProcessOptions options = studioOnDisplay(x, home.string());
    // The test reads the view's colours as the preview fills in: the view samples on, traced at
    // a quarter of its size (the colours' means are the same), and is never denoised at rest.
    keepEndlessViewportWithoutIdleDenoise(home.string());
    options.setEnv["HALCYTE_INTERACTIVE_RESOLUTION"] = "viewport-25";
    // The complete scene replaces the kept picture at its first frame (no cross-fade to wait for).
    options.setEnv["HALCYTE_SWITCH_FADE_MS"] = "0";
    LiveProcess studio(halcyteBinary(), {(folder / "preview.pstudio").string(), "--offline"}, options);
    ASSERT_TRUE(studio.waitForLine("PROGRESSIVE PREVIEW scene faces=102 emission_slots=4", std::chrono::seconds(60)));
    ASSERT_TRUE(studio.waitForLine("PROGRESSIVE ATTACH session=" + (folder / "prep-session").string() + " faces=102"));
    ASSERT_TRUE(studio.waitForLine("FIRST FRAME scene=", std::chrono::seconds(60)));
    settle(studio);
    const std::array<double, 3> plain = viewportMean(x);

    // The helper's layer table colours every face green.
    standIn(folder, {"layers", "0x0100FF00"});
    standIn(folder, {"faces", "--fill", "102", "1"});
    standIn(folder, {"progress", "--faces", "102", "--layers", "1", "--models", "6", "--total", "8"});
    ASSERT_TRUE(studio.waitForLine("PROGRESSIVE FACES applied=102 patched=102 ", std::chrono::seconds(30)));
    const std::array<double, 3> coloured = waitForPicture(x, greenDominates);
    x.run("import", {"-window", "root", (fs::path(HALCYTE_TEST_BINARY_DIR) / "progressive-preview.png").string()});

    // Then an emitter on that layer lights the room.
    standIn(folder, {"emission", "1:1:4:4:4"});
    standIn(folder, {"progress", "--faces", "102", "--layers", "1", "--emission", "1"});
    ASSERT_TRUE(studio.waitForLine("PROGRESSIVE EMISSION emitters=1 slots=1/4 new=1", std::chrono::seconds(30)));
    ASSERT_TRUE(studio.waitForLine("PROGRESSIVE FACES applied=102 patched=0 "));
    const std::array<double, 3> lit =
        waitForPicture(x, [&](const auto& c) { return brightness(c) > 1.2 * brightness(coloured); });
    x.run("import", {"-window", "root", (fs::path(HALCYTE_TEST_BINARY_DIR) / "progressive-lit.png").string()});

    // The complete scene: read, built beside the preview and switched to.
    standIn(folder, {"final", (complete / "scene.pgr").string()});
    ASSERT_TRUE(studio.waitForLine("PROGRESSIVE RESULT faces_applied=102 blends=", std::chrono::seconds(30)));
    ASSERT_TRUE(studio.waitForLine("FL2 FINAL ASSET ready ms=", std::chrono::seconds(60)));
    ASSERT_TRUE(studio.waitForLine("PROGRESSIVE SWITCH scene=" + (complete / "scene.pgr").string(), std::chrono::seconds(60)));
    ASSERT_TRUE(studio.waitForLine("PROGRESSIVE FINAL scene=" + (complete / "scene.pgr").string(), std::chrono::seconds(60)));
    ASSERT_TRUE(studio.waitForLine("FIRST FRAME scene=" + (complete / "scene.pgr").string(), std::chrono::seconds(60)));
    ASSERT_TRUE(studio.waitForLine("FL KEPT FRAME released ", std::chrono::seconds(60)));
    const std::array<double, 3> final = waitForPicture(x, [](const auto& c) { return !greenDominates(c); });
    x.run("import", {"-window", "root", (fs::path(HALCYTE_TEST_BINARY_DIR) / "progressive-final.png").string()});
    EXPECT_EQ(studio.finish(SIGTERM), 0);
    std::ofstream log(fs::path(HALCYTE_TEST_BINARY_DIR) / "progressive-studio.log");
    for (const std::string& line : studio.lines()) log << line << "\n";

    // The complete scene's session adopts the renderer built beside the preview: it attaches
    // it, says it is ready, then tells how the scene arrived.
    const std::vector<std::string> lines = studio.lines();
    const auto first = [&](const std::string& prefix) {
        return std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
    };
    const auto swap = first("FL2 SWAP prebuilt renderer attach_ms=");
    const auto ready = first("READY DXR 1.1, 1920x1080, offline scene=" + (complete / "scene.pgr").string());
    const auto arrived = first("PROGRESSIVE FINAL scene=" + (complete / "scene.pgr").string());
    ASSERT_NE(ready, lines.end());
    ASSERT_NE(arrived, lines.end());
    EXPECT_LT(ready, arrived) << "the arrival is told once the session is ready";
    EXPECT_NE(swap, lines.end()) << "the adopted renderer's attachment is logged";
    if (swap != lines.end()) {
        EXPECT_LT(swap, ready);
        EXPECT_TRUE(std::regex_match(*swap, std::regex("FL2 SWAP prebuilt renderer attach_ms=[0-9]+"))) << *swap;
    }

    int failures = 0;
    for (const std::string& line : studio.lines()) failures += line.starts_with("PROGRESSIVE FACES failed: ");
    EXPECT_EQ(failures, 0);
    // The viewport denoiser: the preview's start-up, then the built renderer's once it is
    // ready and before the switch; the adopted renderer needs no other.
    std::vector<std::string> steps;
    for (const std::string& line : studio.lines())
        for (const char* step : {"DENOISER STARTUP background", "FL2 BACKGROUND BUILD ready", "FL2 PREVIEW during build"})
            if (line.starts_with(step)) steps.push_back(step);
    EXPECT_EQ(steps, (std::vector<std::string>{"DENOISER STARTUP background", "FL2 BACKGROUND BUILD ready",
                                               "DENOISER STARTUP background", "FL2 PREVIEW during build"}));
    EXPECT_LT(plain[1], 1.2 * std::max(plain[0], plain[2])) << plain[0] << " " << plain[1] << " " << plain[2];
    EXPECT_TRUE(greenDominates(coloured)) << coloured[0] << " " << coloured[1] << " " << coloured[2];
    EXPECT_GT(brightness(lit), 1.2 * brightness(coloured));
    EXPECT_FALSE(greenDominates(final)) << "the complete scene's own materials";
}
