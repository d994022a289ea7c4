// Recording a camera flight in the real studio on the sample room, as a new user does it:
// Ctrl+Shift+R, three seconds (or three frames) of W and the arrow keys, Ctrl+Shift+R again;
// the flight's log line, status message and new shot, which plays, and the saved project's
// recorded path.
#include "sample_room_launch.h"
#include "studio_session.h"
#include "window_geometry.h"

#include <memory>

#include "platform/wl/dc.h"
#include "support/peer_tools.h"

namespace {

using namespace studio_test;

const char* kProjectWriter = R"(
import json, os, sys
sample, out = sys.argv[1], sys.argv[2]
project = json.load(open(sample, encoding="utf-8"))
project["scene"] = os.path.realpath(os.path.join(os.path.dirname(sample), project["scene"]))
project["cameraEnvironments"] = False
json.dump(project, open(out, "w", encoding="utf-8"))
)";

// Checks the "FLIGHT RECORD stop" line (frames = duration × fps + 1) and, in the saved
// project, the recorded path of that shot: as many frames, and its largest change of step
// length no larger than the raw capture's in the log line. Prints "ok" or what is wrong.
const char* kFlightChecker = R"PY(
import json, math, re, sys, zipfile
line, path = sys.argv[1], sys.argv[2]
f = dict(re.findall(r"(\w+)=([^ ]+)", line.split(" name=Flight 1 ", 1)[1]))
frames, fps, duration = int(f["frames"]), float(f["fps"]), float(f["duration"])
if frames != round(duration * fps) + 1:
    sys.exit(print("frames", frames, "duration", duration, "fps", fps))
animation = None
if zipfile.is_zipfile(path):
    with zipfile.ZipFile(path) as z:
        for name in z.namelist():
            try:
                data = json.loads(z.read(name))
            except ValueError:
                continue
            if isinstance(data, dict) and "animation" in data:
                animation = data["animation"]
else:
    animation = json.load(open(path, encoding="utf-8"))["animation"]
shot = [s for s in animation["shots"] if s["name"] == "Flight 1"][0]
v = shot["path"]["frames"]
pos = [v[i:i + 3] for i in range(0, len(v), 10)]
if len(pos) != frames:
    sys.exit(print("saved frames", len(pos), "logged", frames))
steps = [math.dist(a, b) for a, b in zip(pos, pos[1:])]
change = max(abs(a - b) for a, b in zip(steps, steps[1:]))
raw = float(f["raw_max_step_change"])
if sum(steps) <= 0 or change > raw + 1e-4:
    sys.exit(print("moved", sum(steps), "max step change", change, "raw", raw))
print("ok")
)PY";

}  // namespace

TEST(StudioFlightProcess, RecordAFlightWithTheKeyboardAndPlayIt) {
    StudioSession s;
    ASSERT_TRUE(s.x.running());
    // The test reads that the playing view changes, not what it shows: the view traces a
    // quarter of its size.
    s.env["HALCYTE_INTERACTIVE_RESOLUTION"] = "viewport-25";
    const fs::path folder = test_support::freshFolder("flight-studio");
    const fs::path project = folder / "room.pstudio";
    writeSampleRoomProject(kProjectWriter, project);
    launchStudioOn(s, project);
    if (HasFatalFailure()) return;
    const Geometry g = geometryOf(s.x, s.window("Halcyte"));
    auto keys = [&](std::vector<std::string> names) {
        names.insert(names.begin(), {"key", "--delay", "120"});
        s.x.run("xdotool", names);
    };
    s.x.run("xdotool", {"mousemove", std::to_string(g.left + g.width / 2), std::to_string(g.top + 200), "click", "1"});

    std::size_t from = s.logText().size();
    keys({"ctrl+shift+r"});
    ASSERT_TRUE(s.waitForLog("FLIGHT RECORD start fps=30", 30s, from)) << s.logText().substr(from);
    const std::size_t held = s.logText().size();
    s.x.run("xdotool", {"keydown", "w", "Left"});
    // The user flies for three seconds, and longer where a frame takes seconds: the studio reads
    // keys between frames, and a key it first sees already released moves nothing, so the keys
    // stay down until three frames' status lines have come.
    std::this_thread::sleep_for(3s);
    const auto framesSince = [&] {
        const std::string log = s.logText();
        int frames = 0;
        for (std::size_t at = log.find("VIEWER STATUS", held); at != std::string::npos;
             at = log.find("VIEWER STATUS", at + 1))
            ++frames;
        return frames;
    };
    for (int i = 0; i < 600 && framesSince() < 3; ++i) std::this_thread::sleep_for(100ms);
    s.x.run("xdotool", {"keyup", "w", "Left"});
    keys({"ctrl+shift+r"});
    ASSERT_TRUE(s.waitForLog("FLIGHT RECORD stop name=Flight 1 ", 30s, from)) << s.logText().substr(from);
    const std::string log = s.logText();
    const std::size_t at = log.find("FLIGHT RECORD stop name=Flight 1 ", from);
    const std::string line = log.substr(at, log.find('\n', at) - at);
    EXPECT_NE(log.find("Flight 1 recorded: ", from), std::string::npos) << log.substr(from);
    EXPECT_NE(log.find("right-click the shot to send it to ", from), std::string::npos);

    // The new shot plays: the viewport changes between two pictures.
    auto viewport = [&](int n) {
        const fs::path png = fs::path(HALCYTE_TEST_BINARY_DIR) / ("flight-" + std::to_string(n) + ".png");
        s.x.run("import", {"-window", "root", png.string()});
        std::unique_ptr<wl::Bitmap> image = wl::Bitmap::loadPng(png.string());
        std::vector<std::uint32_t> out;
        if (!image) return out;
        for (int y = 150; y < 350; y += 4)
            for (int x = g.width / 2 - 200; x < g.width / 2 + 200; x += 4) out.push_back(image->pixel(g.left + x, g.top + y));
        return out;
    };
    const std::vector<std::uint32_t> first = viewport(0);
    bool changed = false;
    for (int i = 1; i < 50 && !changed; ++i) {
        changed = viewport(i) != first;
        if (!changed) std::this_thread::sleep_for(200ms);
    }
    EXPECT_TRUE(changed) << "the flight plays";

    const fs::path saved = folder / "saved.halcyte";
    s.result({"studio", "save", saved.string()});
    EXPECT_EQ(peers::trimmed(peers::python(kFlightChecker, {line, saved.string()})), "ok")
        << s.logText().substr(from);  // the frames around the flight
    const json quit = s.result({"studio", "quit", "--discard", "--wait"});
    EXPECT_EQ(quit.value("exitCode", -1), 0) << quit.dump();
}
