// Animating the real studio on the sample room as a new user does it: the viewport bar's
// exposure row keyed from its marker at 0 s and, after the exposure changed, at 2 s; a camera
// card dragged from the Camera lister onto the collapsed animation bar; the flight options
// menu of the record button writing its choices to viewer.ini. Python reads the two keys and
// the dropped shot back from the saved project.
#include "sample_room_launch.h"
#include "studio_session.h"
#include "window_geometry.h"

#include <memory>

#include "platform/wl/dc.h"
#include "platform/wl/fonts.h"
#include "studio/shell/shell_layout.h"
#include "ui/ui_scale.h"
#include "support/peer_tools.h"

namespace {

using namespace studio_test;

// The sample project with its scene by full path and an empty timeline of 0 … 60 frames at 30 fps.
const char* kKeyingProjectWriter = R"(
import json, os, sys
sample, out = sys.argv[1], sys.argv[2]
project = json.load(open(sample, encoding="utf-8"))
project["scene"] = os.path.realpath(os.path.join(os.path.dirname(sample), project["scene"]))
project["cameraEnvironments"] = False
project["animation"] = {"format": "K4PentraxTimeline", "version": 1, "fps": 30, "startFrame": 0, "endFrame": 60}
json.dump(project, open(out, "w", encoding="utf-8"))
)";

// Prints the exposure keys as "time:value" pairs and the shots' names, from a saved project
// that is a zip of members or one JSON.
const char* kKeyingSavedReader = R"(
import json, sys, zipfile
path = sys.argv[1]
a = None
if zipfile.is_zipfile(path):
    with zipfile.ZipFile(path) as z:
        for name in z.namelist():
            try:
                data = json.loads(z.read(name))
            except ValueError:
                continue
            if isinstance(data, dict) and "animation" in data:
                a = data["animation"]
else:
    a = json.load(open(path, encoding="utf-8"))["animation"]
keys = " ".join("%g:%g" % (k["time"], k["value"]) for k in a.get("channels", {}).get("exposure", []))
print(keys + " | " + ",".join(s["name"] for s in a.get("shots", [])))
)";

const char* kKeyingIniReader = R"(
import configparser, sys
c = configparser.ConfigParser()
c.read(sys.argv[1], encoding="utf-16")
print(c.get("viewer", "flightEvenSpeed", fallback="-"), c.get("viewer", "flightSmoothing", fallback="-"))
)";

}  // namespace

TEST(StudioKeyingProcess, ExposureKeysACardDroppedOnTheBarAndFlightOptions) {
    StudioSession s;
    ASSERT_TRUE(s.x.running());
    const fs::path folder = test_support::freshFolder("keying-studio");
    const fs::path project = folder / "room.pstudio";
    writeSampleRoomProject(kKeyingProjectWriter, project);
    launchStudioOn(s, project);
    if (HasFatalFailure()) return;
    const Geometry g = geometryOf(s.x, s.window("Halcyte"));
    auto at = [&](int x, int y) { return std::vector<std::string>{std::to_string(g.left + x), std::to_string(g.top + y)}; };
    auto click = [&](int x, int y, const std::string& button = "1") {
        std::vector<std::string> args{"mousemove"};
        for (const std::string& v : at(x, y)) args.push_back(v);
        args.insert(args.end(), {"click", button});
        s.x.run("xdotool", args);
    };
    auto keys = [&](std::vector<std::string> names) {
        names.insert(names.begin(), {"key", "--delay", "150"});
        s.x.run("xdotool", names);
    };
    auto lineAfter = [&](const std::string& start, std::size_t from) {
        EXPECT_TRUE(s.waitForLog(start, 30s, from)) << start << "\n" << s.logText().substr(from);
        const std::string log = s.logText();
        const std::size_t found = log.find(start, from);
        return found == std::string::npos ? std::string() : log.substr(found, log.find('\n', found) - found);
    };
    // The viewport bar's exposure row (at y 72, 32 high, as wide as its values need in the UI
    // font): its key diamond sits in the middle of the three cells at the row's left end. The
    // collapsed animation bar lies above the 26-unit status bar from x 343; its strip runs
    // from 428 units into it.
    const wl::Font uiFont = createUiFont();
    const int exposureLeft = studio::exposureRowRect(1.0f, uiFont).left;
    wl::deleteFont(uiFont);
    const int diamondX = exposureLeft + 2 + 22, diamondY = 72 + 16;
    const int bar = 343, collapsedY = g.height - 26 - 18, stripX = bar + 500;

    // The diamond's middle on screen, once it differs from `other` (0: once it is painted at all).
    auto diamondPixel = [&](std::uint32_t other) {
        std::uint32_t v = other;
        for (int i = 0; i < 50 && v == other; ++i) {
            const fs::path png = fs::path(HALCYTE_TEST_BINARY_DIR) / ("keying-" + std::to_string(i) + ".png");
            s.x.run("import", {"-window", "root", png.string()});
            const std::unique_ptr<wl::Bitmap> image = wl::Bitmap::loadPng(png.string());
            v = image ? image->pixel(g.left + diamondX, g.top + diamondY) : other;
            if (v == other) std::this_thread::sleep_for(200ms);
        }
        return v;
    };

    // The marker at 0 s keys the exposure the room opened with; the diamond fills with the accent.
    const double start = s.result({"studio", "lighting", "get"})["lighting"].value("exposure", 0.0);
    const std::uint32_t hollow = diamondPixel(0);
    std::size_t from = s.logText().size();
    click(diamondX, diamondY);
    EXPECT_EQ(lineAfter("ANIMATION KEY set ", from), "ANIMATION KEY set Exposure t=0");
    EXPECT_TRUE(s.waitForLog("STATUS MESSAGE text=Key set: Exposure at 0.00 s (Cameras track).", 30s, from));
    EXPECT_EQ(diamondPixel(hollow), 0xE87D0Du) << "a key at the current time: the accent";

    // The strip's left end takes the focus at 0 s and End goes to 2 s, where the diamond is
    // hollow again; the exposure changes and the marker keys it there.
    click(bar + 429, collapsedY);
    keys({"End"});
    EXPECT_NE(diamondPixel(0xE87D0Du), 0xE87D0Du) << "no key at 2 s";
    s.result({"studio", "lighting", "set", "exposure=1.5"});
    from = s.logText().size();
    click(diamondX, diamondY);
    EXPECT_EQ(lineAfter("ANIMATION KEY set ", from), "ANIMATION KEY set Exposure t=2");

    // The first camera card of the Camera lister (0, 495), dragged onto the collapsed bar's strip.
    const int cardX = 10 + 175 / 2, cardY = 495 + 98 + 128 / 2;
    from = s.logText().size();
    std::vector<std::string> press{"mousemove"};
    for (const std::string& v : at(cardX, cardY)) press.push_back(v);
    s.x.run("xdotool", press);
    s.x.run("xdotool", {"mousedown", "1"});
    for (int i = 1; i <= 16; ++i) {
        std::vector<std::string> move{"mousemove"};
        for (const std::string& v : at(cardX + (stripX - cardX) * i / 16, cardY + (collapsedY - cardY) * i / 16))
            move.push_back(v);
        s.x.run("xdotool", move);
    }
    s.x.run("xdotool", {"mouseup", "1"});
    const std::string dropped = lineAfter("ANIMATION SHOT DROP camera=", from);
    const std::string tail = " index=0 shots=1";
    ASSERT_TRUE(dropped.ends_with(tail)) << dropped;
    const std::string camera = dropped.substr(27, dropped.size() - 27 - tail.size());

    // The record button's menu (the right button on it): "Even speed" (third item), then
    // "Smoothing" ▸ "Strong (0.5 s)" (the fourth of its submenu).
    const int recordX = bar + 210, recordY = g.height - 26 - 250 + 18;
    const fs::path ini = fs::path(s.home) / "config" / "halcyte" / "viewer.ini";
    auto options = [&](const std::string& want) {
        std::string got;
        for (int i = 0; i < 100 && got != want; ++i) {
            got = peers::trimmed(peers::python(kKeyingIniReader, {ini.string()}));
            if (got != want) std::this_thread::sleep_for(100ms);
        }
        return got;
    };
    click(recordX, recordY, "3");
    keys({"Down", "Down", "Down", "Return"});
    EXPECT_EQ(options("1 -"), "1 -");
    click(recordX, recordY, "3");
    keys({"Down", "Down", "Right", "Down", "Down", "Down", "Return"});
    EXPECT_EQ(options("1 3"), "1 3");

    const fs::path saved = folder / "saved.halcyte";
    s.result({"studio", "save", saved.string()});
    char want[64];
    std::snprintf(want, sizeof want, "0:%g 2:1.5 | ", start);
    EXPECT_EQ(peers::trimmed(peers::python(kKeyingSavedReader, {saved.string()})), want + camera);
    const json quit = s.result({"studio", "quit", "--discard", "--wait"});
    EXPECT_EQ(quit.value("exitCode", -1), 0) << quit.dump();
}
