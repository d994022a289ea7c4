// Editing and playing the timeline in the real studio on the sample room, as a new user
// would: the end shows the keyed side view brighter than the front view at the start; Space
// plays and an orbit in the viewport stops playback with a word; the front card dragged
// behind the side card reorders the path; the move's menu makes it a cut; a double click on
// the move takes "75f" as its length. The saved project holds the order, the cut and 2.5 s.
#include "sample_room_launch.h"
#include "studio_session.h"
#include "window_geometry.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>

#include "platform/wl/dc.h"
#include "support/peer_tools.h"

namespace {

using namespace studio_test;

// Two shots (front, then side) 2 s apart over 0 … 120 frames, exposure keyed 2 EV up from
// the room's own -2.5 EV (0 EV already washes the room out).
const char* kTimelineEditProjectWriter = R"(
import json, os, sys
sample, out = sys.argv[1], sys.argv[2]
project = json.load(open(sample, encoding="utf-8"))
project["scene"] = os.path.realpath(os.path.join(os.path.dirname(sample), project["scene"]))
project["cameraEnvironments"] = False
# no view denoise: its result fades in after each rest, which the settled screenshots would wait out
project["viewportDenoiser"] = False
def shot(name, azimuth):
    return {"name": name, "duration": 2.0, "fieldOfView": 50,
            "view": {"azimuth": azimuth, "elevation": 0.2, "distance": 4, "roll": 0, "focus": [0, 0, 1]}}
project["animation"] = {"format": "K4PentraxTimeline", "version": 1, "fps": 30, "startFrame": 0, "endFrame": 120,
    "shots": [shot("Front", 0.2), shot("Side", 1.7)],
    "channels": {"exposure": [{"time": 0, "value": -2.5}, {"time": 4, "value": -0.5}]}}
json.dump(project, open(out, "w", encoding="utf-8"))
)";

// The saved project's shots as "name:cut:duration" words.
const char* kTimelineEditSavedReader = R"(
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
                break
else:
    a = json.load(open(path, encoding="utf-8"))["animation"]
print(" ".join("%s:%d:%g" % (s["name"], 1 if s.get("cut") else 0, s["duration"]) for s in a["shots"]))
)";

// Mean level of a box of two screenshots and the mean difference once each is divided by
// its own mean (what changes beyond brightness).
const char* kBoxMeans = R"(
import sys, numpy
from PIL import Image
l, t, r, b = (int(v) for v in sys.argv[3:7])
a, c = (numpy.asarray(Image.open(p).convert('L'), dtype=float)[t:b, l:r] for p in sys.argv[1:3])
print(a.mean(), c.mean(), abs(a / max(a.mean(), 1) - c / max(c.mean(), 1)).mean())
)";

struct EditStudio {
    StudioSession s;
    Geometry g;
    int shots = 0;

    void mouse(int x, int y, const std::string& button = "1") {
        s.x.run("xdotool", {"mousemove", std::to_string(g.left + x), std::to_string(g.top + y), "click", button});
    }
    void drag(int x0, int y0, int x1, int y1) {
        s.x.run("xdotool", {"mousemove", std::to_string(g.left + x0), std::to_string(g.top + y0)});
        s.x.run("xdotool", {"mousedown", "1"});
        for (int i = 1; i <= 12; ++i)
            s.x.run("xdotool", {"mousemove", std::to_string(g.left + x0 + (x1 - x0) * i / 12),
                                std::to_string(g.top + y0 + (y1 - y0) * i / 12)});
        s.x.run("xdotool", {"mouseup", "1"});
    }
    void keys(std::vector<std::string> names) {
        names.insert(names.begin(), {"key", "--delay", "120"});
        s.x.run("xdotool", names);
    }
    fs::path screenshot() {
        const fs::path png = fs::path(HALCYTE_TEST_BINARY_DIR) / ("timeline-edit-" + std::to_string(shots++) + ".png");
        s.x.run("import", {"-window", "root", png.string()});
        return png;
    }
    // Card spans (x from, x to) along the card band of the expanded editor.
    std::vector<std::pair<int, int>> cards(int left, int right, int y) {
        std::unique_ptr<wl::Bitmap> image = wl::Bitmap::loadPng(screenshot().string());
        std::vector<std::pair<int, int>> spans;
        if (!image) return spans;
        int gap = 100;
        for (int x = left; x < right; ++x) {
            const std::uint32_t v = image->pixel(g.left + x, g.top + y);
            if (v == 0x4A3622u || v == 0x5C4024u || v == 0xA65508u) {  // plain, hovered, selected
                if (gap >= 12) spans.push_back({x, x});
                spans.back().second = x;
                gap = 0;
            } else {
                ++gap;
            }
        }
        return spans;
    }
    std::string saved(const fs::path& path) {
        s.result({"studio", "save", path.string()});
        return peers::trimmed(peers::python(kTimelineEditSavedReader, {path.string()}));
    }
};

}  // namespace

TEST(StudioTimelineEditProcess, PlayAndEditTheCameraPath) {
    EditStudio t;
    StudioSession& s = t.s;
    ASSERT_TRUE(s.x.running());
    // The view rests after 16 samples: its pictures are then the same from one screenshot to
    // the next, which is what each wait below looks for, and a view tracing on towards its
    // default 4000 samples would take the machine's cores from the editor and the screenshots.
    restViewportAfter(s.home, 16);
    // It traces at a quarter of the viewport's size: the box's brightness and shape read the
    // same, and each rest after a jump of the playhead comes in a sixteenth of the time.
    s.env["HALCYTE_INTERACTIVE_RESOLUTION"] = "viewport-25";
    const fs::path folder = test_support::freshFolder("timeline-edit-studio");
    const fs::path project = folder / "two-shots.pstudio";
    writeSampleRoomProject(kTimelineEditProjectWriter, project);
    launchStudioOn(s, project);
    if (HasFatalFailure()) return;
    t.g = geometryOf(s.x, s.window("Halcyte"));
    const Geometry& g = t.g;

    // The clapperboard opens the editor's body above the status bar.
    const int bar = 343, top = g.height - 26 - 250, editorWidth = std::max(g.width - 686, 200);
    const int trackLeft = bar + 375, trackRight = bar + std::max(editorWidth - 217, 414);
    t.mouse(bar + 28, g.height - 26 - 36 + 18);
    std::vector<std::pair<int, int>> cards;
    for (int i = 0; i < 50 && cards.size() != 2; ++i) cards = t.cards(trackLeft, trackRight, top + 204);
    ASSERT_EQ(cards.size(), 2u);

    // The viewport box above the bar. The end shows the side view 2 EV up, the start the front
    // view; each is waited for before the next.
    const int vl = bar + 40, vt = 120, vr = bar + editorWidth - 40, vb = top - 20;
    const std::string box[] = {std::to_string(g.left + vl), std::to_string(g.top + vt), std::to_string(g.left + vr),
                               std::to_string(g.top + vb)};
    struct Means {
        double first = 0, second = 0, shapeChange = 0;
    };
    auto compare = [&](const fs::path& a, const fs::path& b) {
        Means m;
        std::istringstream in(peers::python(kBoxMeans, {a.string(), b.string(), box[0], box[1], box[2], box[3]}));
        in >> m.first >> m.second >> m.shapeChange;
        return m;
    };
    // A picture counts once two screenshots in a row agree (the view may glide to a new camera).
    auto settled = [&](const std::function<bool(const fs::path&)>& wanted) {
        fs::path previous = t.screenshot();
        for (int i = 0; i < 80; ++i) {
            std::this_thread::sleep_for(250ms);
            const fs::path now = t.screenshot();
            if (compare(previous, now).shapeChange < 0.02 && wanted(now)) return now;
            previous = now;
        }
        return previous;
    };
    // Each jump of the playhead is followed by the view's rest at its 16 samples before the
    // screenshots start (they wait on for the picture in any case).
    const auto restsAfter = [&](const std::function<void()>& jump) {
        const std::size_t from = s.logText().size();
        jump();
        s.waitForLog("VIEWER IDLE samples=16 limit=16", 60s, from);
    };
    const fs::path opened = t.screenshot();
    restsAfter([&] { t.mouse(bar + 137, top + 18); });  // go to end
    const fs::path end = settled([&](const fs::path& now) {
        const Means m = compare(opened, now);
        return m.shapeChange > 0.05 && m.second > m.first * 1.3;
    });
    restsAfter([&] { t.mouse(bar + 71, top + 18); });  // go to start
    const fs::path start = settled([&](const fs::path& now) {
        const Means m = compare(now, end);
        return m.second > m.first * 1.3 && m.shapeChange > 0.05;
    });
    const Means m = compare(start, end);
    EXPECT_GT(m.second, m.first * 1.3) << "2 EV at the end";
    EXPECT_GT(m.shapeChange, 0.05) << "the side view";

    // Space in the viewport plays; an orbit there stops playback with a word.
    t.mouse(g.width / 2, 160);
    std::size_t from = s.logText().size();
    t.keys({"space"});
    ASSERT_TRUE(s.waitForLog("ANIMATION SPACE playing=1", 20s, from)) << s.logText().substr(from);
    // Untouched, it plays on: the time box shows three different times.
    {
        std::vector<std::vector<std::uint32_t>> seen;
        // The box read straight from the server: a screenshot of the whole screen took a second
        // or more on a busy machine, longer than the path plays.
        for (int i = 0; i < 400 && seen.size() < 3; ++i, std::this_thread::sleep_for(50ms)) {
            const std::vector<std::uint32_t> box = s.x.rootPixels(g.left + bar + 314, g.top + top + 4, 418 - 314, 28);
            if (box.empty()) continue;
            if (std::find(seen.begin(), seen.end(), box) == seen.end()) seen.push_back(box);
        }
        EXPECT_EQ(seen.size(), 3u);
        EXPECT_EQ(s.logText().find("Animation playback stopped", from), std::string::npos) << s.logText().substr(from);
    }
    t.drag(g.width / 2 - 120, 260, g.width / 2 + 120, 290);
    EXPECT_TRUE(s.waitForLog("Animation playback stopped: the camera was moved (Live Link host or viewport).", 20s, from))
        << s.logText().substr(from);

    // The front card dragged behind the side card.
    cards = t.cards(trackLeft, trackRight, top + 204);
    ASSERT_EQ(cards.size(), 2u);
    t.drag((cards[0].first + cards[0].second) / 2, top + 192, cards[1].second + 20, top + 192);
    std::string shots;
    for (int i = 0; i < 50 && !shots.starts_with("Side:"); ++i) shots = t.saved(folder / "saved.halcyte");
    EXPECT_TRUE(shots.starts_with("Side:0:") && shots.find(" Front:") != std::string::npos) << shots;

    // Right click on the move ▸ "Cut (jump, no move)": title, length submenu, "Type duration…",
    // "Move (smooth path)", then the cut.
    cards = t.cards(trackLeft, trackRight, top + 204);
    ASSERT_EQ(cards.size(), 2u);
    const int moveX = (cards[0].second + cards[1].first) / 2;
    // Keys sent before the menu's window holds the keyboard reach the editor, which ignores
    // them: the right click is tried again until the saved project shows the cut.
    for (int attempt = 0; attempt < 5 && !shots.starts_with("Side:1:"); ++attempt) {
        t.mouse(moveX, top + 192, "3");
        t.keys({"Down", "Down", "Down", "Down", "Down", "Return"});
        for (int i = 0; i < 10 && !shots.starts_with("Side:1:"); ++i) shots = t.saved(folder / "saved.halcyte");
    }
    EXPECT_TRUE(shots.starts_with("Side:1:")) << shots;

    // A double click on the move (now drawn as a cut between the cards) opens its length
    // field: 75 frames at 30 fps.
    for (int attempt = 0; attempt < 5 && !shots.starts_with("Side:1:2.5 "); ++attempt) {
        s.x.run("xdotool", {"mousemove", std::to_string(g.left + moveX),
                            std::to_string(g.top + top + 192), "click", "--repeat", "2", "--delay", "80", "1"});
        s.x.run("xdotool", {"type", "--delay", "80", "75f"});
        t.keys({"Return"});
        for (int i = 0; i < 10 && !shots.starts_with("Side:1:2.5 "); ++i) shots = t.saved(folder / "saved.halcyte");
    }
    EXPECT_TRUE(shots.starts_with("Side:1:2.5 Front:")) << shots;

    const json quit = s.result({"studio", "quit", "--discard", "--wait"});
    EXPECT_EQ(quit.value("exitCode", -1), 0) << quit.dump();
}
