// The viewport denoiser as a user meets it: the real program on a private X server opens the
// sample project (its viewport denoiser on), starts the denoisers beside the first frames,
// and once the view rests shows OpenImageDenoise's picture, faded in; the log says each step
// and a screenshot of the denoised view is kept beside the tests.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "support/live_process.h"
#include "support/process_driver.h"
#include "studio_display.h"
#include "xvfb_server.h"

namespace fs = std::filesystem;
using namespace test_support;

namespace {

const fs::path kSampleFolder = fs::path(HALCYTE_TEST_BINARY_DIR) / ".." / ".." / ".." / "samples" / "interior";

// The distinct colours of a grid over the viewport (914 x 514 at 343, 216 of the client at 0, 50).
std::size_t viewportColours(XvfbServer& x) {
    std::set<std::uint32_t> colours;
    for (int py = 50 + 216 + 20; py < 50 + 216 + 514; py += 40)
        for (int px = 343 + 20; px < 343 + 914; px += 60) colours.insert(x.rootPixel(px, py));
    return colours.size();
}

}  // namespace

TEST(StudioDenoiserProcess, TheRestingViewIsDenoisedOnScreen) {
    XvfbServer x;
    ASSERT_TRUE(x.running());
    const fs::path home = freshFolder("studio-denoiser");
    const ProcessOptions options = studioOnDisplay(x, home.string());
    const fs::path project = fs::canonical(kSampleFolder / "interior.pstudio");
    LiveProcess studio(halcyteBinary(), {project.string(), "--offline"}, options);

    ASSERT_TRUE(studio.waitForLine("DENOISER STARTUP background nrd=1 dlss=0", std::chrono::seconds(60)));
    ASSERT_TRUE(studio.waitForLine("FIRST FRAME scene=", std::chrono::seconds(60)));
    EXPECT_TRUE(studio.waitForLine("DENOISER STARTUP done s=", std::chrono::seconds(30)));
    // The view rests: the idle denoise enters, shows its picture and fades it in.
    EXPECT_TRUE(studio.waitForLine("IDLE DENOISE enter epoch=", std::chrono::seconds(60)));
    const auto shown = studio.waitForLine("IDLE DENOISE shown samples=", std::chrono::seconds(90));
    ASSERT_TRUE(shown);
    EXPECT_NE(shown->find(" quality=high"), std::string::npos) << *shown;
    ASSERT_TRUE(studio.waitForLine("IDLE DENOISE clean samples=", std::chrono::seconds(30)));
    x.run("import", {"-window", "root", (fs::path(HALCYTE_TEST_BINARY_DIR) / "studio-denoiser-rest.png").string()});
    EXPECT_GT(viewportColours(x), 20u) << "the viewport shows the room, not a flat fill";
    std::ofstream log(fs::path(HALCYTE_TEST_BINARY_DIR) / "studio-denoiser.log");
    for (const std::string& line : studio.lines()) log << line << "\n";
}
