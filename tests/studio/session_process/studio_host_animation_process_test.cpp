// A host animation over Live Link in the real studio on the sample room, as a new user meets
// it with a linked host (tests/peers/live_host.py): a two-part animation of the room, the
// shade, a camera and the ceiling light announces itself in the status line and Space plays
// it (the picture moves); a host exposure is held while the timeline keys exposure; an
// on-demand animation asks the host for the frames playback shows and applies the answers.
#include "sample_room_launch.h"
#include "studio_session.h"
#include "window_geometry.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "platform/wl/dc.h"
#include "support/live_process.h"
#include "support/loopback_port.h"
#include "support/peer_tools.h"

namespace {

using namespace studio_test;

// The sample project with its scene by full path and exposure keyed flat at its own value.
const char* kHostAnimationProjectWriter = R"(
import json, os, sys
sample, out = sys.argv[1], sys.argv[2]
project = json.load(open(sample, encoding="utf-8"))
project["scene"] = os.path.realpath(os.path.join(os.path.dirname(sample), project["scene"]))
project["cameraEnvironments"] = False
project["animation"] = {"format": "K4PentraxTimeline", "version": 1, "fps": 30, "startFrame": 0, "endFrame": 150,
    "channels": {"exposure": [{"time": 0, "value": -2.5}, {"time": 5, "value": -2.5}]}}
json.dump(project, open(out, "w", encoding="utf-8"))
)";

struct Screen {
    StudioSession& s;
    Geometry g;
    int shots = 0;

    std::unique_ptr<wl::Bitmap> shot() {
        const fs::path png = fs::path(HALCYTE_TEST_BINARY_DIR) / ("host-animation-" + std::to_string(shots++) + ".png");
        s.x.run("import", {"-window", "root", png.string()});
        return wl::Bitmap::loadPng(png.string());
    }
    // The viewport's middle, in window coordinates.
    int left() const { return 360; }
    int right() const { return g.width - 360; }
    int top() const { return 100; }
    int bottom() const { return g.height - 120; }
    std::uint32_t at(wl::Bitmap& image, int x, int y) const { return image.pixel(g.left + x, g.top + y) & 0xFFFFFFu; }
    // Where the blue table stands: the mean column of the viewport's bluish pixels (walls and
    // floor are warm; the sampling grain moves it by well under a pixel).
    double tableColumn(wl::Bitmap& image) const {
        double sum = 0;
        int count = 0;
        for (int y = top(); y < bottom(); y += 2)
            for (int x = left(); x < right(); x += 2) {
                const std::uint32_t p = at(image, x, y);
                if (int(p & 255) - int((p >> 16) & 255) > 25) {
                    sum += x;
                    ++count;
                }
            }
        return count > 500 ? sum / count : -1;
    }
    // Any change of the viewport's middle at all.
    bool differs(wl::Bitmap& a, wl::Bitmap& b) const {
        for (int y = top(); y < bottom(); y += 8)
            for (int x = left(); x < right(); x += 8)
                if (at(a, x, y) != at(b, x, y)) return true;
        return false;
    }
    // A picture once two in a row agree (the view has settled).
    std::unique_ptr<wl::Bitmap> steady() {
        std::unique_ptr<wl::Bitmap> last = shot();
        for (int i = 0; i < 60 && last; ++i) {
            std::this_thread::sleep_for(250ms);
            std::unique_ptr<wl::Bitmap> now = shot();
            if (now && !differs(*last, *now)) return now;
            last = std::move(now);
        }
        return last;
    }
};

}  // namespace

TEST(StudioHostAnimationProcess, AHostAnimationPlaysKeysHoldHostValuesAndOnDemandFramesAreApplied) {
    StudioSession s;
    ASSERT_TRUE(s.x.running());
    // The test reads where the room stands in the view's steady picture: the product's idle
    // denoise, the view resting after 16 samples (a view sampling on never holds still).
    keepEndlessViewport(s.home);
    restViewportAfter(s.home, 16);
    const fs::path folder = test_support::freshFolder("host-animation-studio");
    const fs::path project = folder / "keyed.pstudio";
    writeSampleRoomProject(kHostAnimationProjectWriter, project);
    const std::uint16_t port = test_support::freeLoopbackPort();
    launchStudioOn(s, project, {"--live-port", std::to_string(port)});
    if (HasFatalFailure()) return;
    Screen screen{s, geometryOf(s.x, s.window("Halcyte"))};

    test_support::LiveProcess host(peers::resolve("python3"),
                                   {std::string(HALCYTE_SOURCE_DIR) + "/tests/peers/live_host.py", std::to_string(port),
                                    "animation"});
    // The two parts: the first waits for the second, which completes the animation.
    host.writeInput("walk\n");
    ASSERT_TRUE(host.waitForLine("DONE walk", 120s)) << s.logText();
    const std::string log = s.logText();
    EXPECT_NE(log.find("LIVE ANIMATION PART 1/2"), std::string::npos);
    EXPECT_NE(log.find("LIVE ANIMATION PART 2/2"), std::string::npos);
    EXPECT_TRUE(s.waitForLog("STATUS MESSAGE text=Live Link: host animation 0\u201348 @ 24 fps (2 objects, 1 cameras, 1 lights)"))
        << log;

    // Space in the viewport plays: the room moves away from where it stood.
    std::unique_ptr<wl::Bitmap> before = screen.steady();
    ASSERT_TRUE(before);
    std::size_t from = s.logText().size();
    s.x.run("xdotool", {"mousemove", std::to_string(screen.g.left + screen.g.width / 2), std::to_string(screen.g.top + 160),
                        "click", "1", "key", "space"});
    ASSERT_TRUE(s.waitForLog("ANIMATION SPACE playing=1", 20s, from)) << s.logText().substr(from);
    // Stopped once playback shows, the settled picture has the room (and its table) elsewhere.
    const double table = screen.tableColumn(*before);
    ASSERT_GT(table, 0) << "the table shows";
    bool playing = false;
    for (int i = 0; i < 60 && !playing; ++i) {
        std::unique_ptr<wl::Bitmap> now = screen.shot();
        playing = now && std::fabs(screen.tableColumn(*now) - table) > 8;
    }
    EXPECT_TRUE(playing) << "playback moves the room on screen";
    from = s.logText().size();
    s.x.run("xdotool", {"key", "space"});
    ASSERT_TRUE(s.waitForLog("ANIMATION SPACE playing=0", 20s, from)) << s.logText().substr(from);
    std::unique_ptr<wl::Bitmap> after = screen.steady();
    ASSERT_TRUE(after);
    EXPECT_GT(std::fabs(screen.tableColumn(*after) - table), 8) << "the animated room stays moved";

    // A host exposure while the timeline keys exposure is held back.
    from = s.logText().size();
    host.writeInput("exposure 1.5\n");
    ASSERT_TRUE(host.waitForLine("DONE exposure", 60s));
    EXPECT_TRUE(s.waitForLog("LIVE PRECEDENCE held=1 applied={}", 20s, from)) << s.logText().substr(from);
    EXPECT_FLOAT_EQ(s.result({"studio", "lighting", "get"})["lighting"]["exposure"].get<float>(), -2.5f);

    // An on-demand animation: playback asks the host for its frames and applies the answers.
    from = s.logText().size();
    host.writeInput("ondemand 3\n");
    ASSERT_TRUE(s.waitForLog("LIVE ANIMATION source= fps=24 range=0..48 instances=0 cameras=0 lights=0 channels=0 on_demand=1",
                             60s, from))
        << s.logText().substr(from);
    s.x.run("xdotool", {"key", "space"});
    EXPECT_TRUE(host.waitForLine("DONE ondemand", 120s)) << s.logText().substr(from);
    EXPECT_TRUE(s.waitForLog("HOST FRAME REQUEST id=", 20s, from));
    EXPECT_NE(s.logText().find(" full=0", from), std::string::npos);
    EXPECT_TRUE(s.waitForLog("HOST FRAME APPLY id=", 20s, from)) << s.logText().substr(from);
    host.closeInput();
    const json quit = s.result({"studio", "quit", "--discard", "--wait"});
    EXPECT_EQ(quit.value("exitCode", -1), 0) << quit.dump();
}
