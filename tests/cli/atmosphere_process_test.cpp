// The Environment tab's atmosphere as a new user meets it: a real studio on the plain
// room under Xvfb, the Atmosphere rows clicked and typed into with xdotool, the viewport
// read back through `halcyte cli studio viewport save` and Pillow.
#include "studio_session.h"
#include "../studio/session_process/window_geometry.h"

#include "support/peer_tools.h"

namespace {

using namespace studio_test;

const fs::path kSample = fs::path(HALCYTE_TEST_BINARY_DIR) / ".." / ".." / "fixtures" / "interior";

// Client pixels at scale 1 of the Environment tab (shown first): the Atmosphere header, and
// with it open the fog switch and its visibility box; six wheel notches down over the panel,
// the fog switch, the aerial perspective switch and its visibility box.
constexpr int kAtmosphereHeader = 698, kSwitchX = 1292, kFogSwitch = 724, kValueX = 1515, kFogVisibility = 789;
constexpr int kScrollX = 1290, kScrollY = 830, kNotches = 6, kScrolledFogSwitch = 436, kAerialSwitch = 824,
              kAerialVisibility = 856;

// The standard deviation of the viewport picture's grey levels: a haze lowers it.
double contrastOf(const fs::path& picture) {
    return std::stod(peers::python("import sys\nfrom PIL import Image, ImageStat\n"
                                   "print(ImageStat.Stat(Image.open(sys.argv[1]).convert('L')).stddev[0])\n",
                                   {picture.string()}));
}

struct Atmosphere {
    StudioSession& s;
    int ox = 0, oy = 0;
    void click(int x, int y) {
        s.x.run("xdotool", {"mousemove", std::to_string(ox + x), std::to_string(oy + y), "click", "1"});
    }
    // Clicks a row and waits for its undo record.
    bool toggle(int y, const std::string& undo) {
        const std::size_t from = s.logText().size();
        click(kSwitchX, y);
        return s.waitForLog("UNDO RECORD \"" + undo + " change\"", 30s, from);
    }
    // Types a value into a numeric row and waits for the row to take it.
    bool type(int y, const std::string& label, const std::string& value) {
        const std::size_t from = s.logText().size();
        click(kValueX, y);
        s.x.run("xdotool", {"key", "ctrl+a"});
        s.x.run("xdotool", {"type", "--delay", "60", value});
        s.x.run("xdotool", {"key", "Return"});
        return s.waitForLog("NUMERIC ROW typed label=\"" + label + "\" value=" + value, 30s, from);
    }
    // The viewport once it shows a denoised picture after log byte `from` (taken after the last
    // change of the settings).
    fs::path settled(const std::string& name, std::size_t from) {
        const fs::path shot = fs::path(HALCYTE_TEST_BINARY_DIR) / name;
        s.waitForLog("IDLE DENOISE clean ", 120s, from);
        s.result({"studio", "viewport", "save", shot.string(), "--wait"});
        return shot;
    }
};

}  // namespace

TEST(AtmosphereProcess, FogAtTwentyMetresAndAerialPerspectiveHazeTheViewport) {
    StudioSession s;
    ASSERT_TRUE(s.x.running());
    // The test reads the haze in the view's picture denoised at its first four samples (the idle
    // denoise's first step): the view rests there instead of sampling on beside each slow denoise.
    keepEndlessViewport(s.home);
    restViewportAfter(s.home, 4);
    // Half the view's size shows the haze as the whole does (the fogged picture's contrast some
    // 0.86 to 0.89 of the clear one's at either size), tracing and denoising a quarter of its
    // pixels; at a quarter of the size the four samples' denoised noise brings it near 0.95.
    s.env["HALCYTE_INTERACTIVE_RESOLUTION"] = "viewport-50";
    const fs::path folder = fs::path(s.home) / "interior";
    fs::copy(kSample, folder, fs::copy_options::recursive);
    const json launched = s.result({"studio", "launch", (folder / "interior.pstudio").string(), "--log", s.log.string()});
    s.pid = launched.value("pid", 0);
    ASSERT_GT(s.pid, 0) << s.logText();
    ASSERT_EQ(s.cli({"studio", "wait", "--frame", "--timeout", "120"}).exitCode, 0) << s.logText();
    const Geometry window = geometryOf(s.x, s.window("Halcyte"));
    Atmosphere a{s};
    a.ox = window.left;
    a.oy = window.top;
    const double clear = contrastOf(a.settled("atmosphere-clear.png", 0));

    // Fog on at 20 m: the frames after it trace with the atmosphere kernels and lose contrast.
    a.click(kSwitchX, kAtmosphereHeader);
    const std::size_t from = s.logText().size();
    ASSERT_TRUE(a.toggle(kFogSwitch, "Volumetric fog")) << s.logText().substr(from);
    ASSERT_TRUE(a.type(kFogVisibility, "Visibility (fog distance)", "20")) << s.logText().substr(from);
    const std::size_t fogAt = s.logText().size();
    EXPECT_TRUE(s.waitForLog(" blockers=none fog", 60s, from)) << s.logText().substr(from);
    json lighting = s.result({"studio", "lighting", "get"})["lighting"];
    EXPECT_EQ(lighting["fogEnabled"], 1);
    EXPECT_EQ(lighting["fogDistance"], 20);
    const double fogged = contrastOf(a.settled("atmosphere-fog-20m.png", fogAt));
    EXPECT_LT(fogged, 0.95 * clear) << "clear " << clear << ", fog " << fogged;
    EXPECT_EQ(s.logText().find("ATMOSPHERE kernels missing"), std::string::npos);

    // Fog off, aerial perspective on with an 8 m visibility: the room takes the sky's haze.
    s.x.run("xdotool", {"mousemove", std::to_string(a.ox + kScrollX), std::to_string(a.oy + kScrollY)});
    for (int i = 0; i < kNotches; ++i) s.x.run("xdotool", {"click", "5"});
    ASSERT_TRUE(a.toggle(kScrolledFogSwitch, "Volumetric fog"));
    ASSERT_TRUE(a.toggle(kAerialSwitch, "Aerial perspective"));
    ASSERT_TRUE(a.type(kAerialVisibility, "Aerial visibility", "8"));
    const std::size_t aerialAt = s.logText().size();
    lighting = s.result({"studio", "lighting", "get"})["lighting"];
    EXPECT_EQ(lighting["fogEnabled"], 0);
    EXPECT_EQ(lighting["aerialEnabled"], 1);
    EXPECT_EQ(lighting["aerialVisibility"], 8);
    const double hazed = contrastOf(a.settled("atmosphere-aerial-8m.png", aerialAt));
    EXPECT_LT(hazed, 0.95 * clear) << "clear " << clear << ", aerial " << hazed;
    s.result({"studio", "quit", "--discard", "--wait"});
}
