// The animation bar at the bottom of the real studio on the sample room, as a new user meets
// it: View ▸ Animation timeline hides and shows it (and viewer.ini keeps the choice), the
// clapperboard opens the body with its ruler, rows and the shots' cards, Space in the viewport
// plays, Home, End, the wheel and a scrub in the strip move the playhead, the FPS field takes
// 60 and the saved project holds the new rate and range; a project without animation answers
// Space with a word and plays nothing.
#include "studio_session.h"
#include "sample_project.h"
#include "window_geometry.h"

#include <memory>

#include "platform/wl/dc.h"
#include "support/peer_tools.h"

namespace {

using namespace studio_test;

// The sample project with its scene by full path; with "animated", three shots of 3 s and
// two exposure keys over 0 … 240 frames at 30 fps; with "2", also a host animation that
// drives proxy frames.
const char* kTimelineProjectWriter = R"(
import json, os, sys
sample, out, animated = sys.argv[1], sys.argv[2], sys.argv[3] in ("1", "2")
project = json.load(open(sample, encoding="utf-8"))
project["scene"] = os.path.realpath(os.path.join(os.path.dirname(sample), project["scene"]))
project["cameraEnvironments"] = False
# no view denoise: nothing here reads the picture, and its denoise at each rest takes the cores
project["viewportDenoiser"] = False
# and the view traces at a quarter of its size: playback wakes it for every frame it shows
project["interactiveResolution"] = "viewport-25"
def shot(name, azimuth):
    return {"name": name, "duration": 3.0, "fieldOfView": 50,
            "view": {"azimuth": azimuth, "elevation": 0.2, "distance": 4, "roll": 0, "focus": [0, 0, 1]}}
if animated:
    project["animation"] = {"format": "K4PentraxTimeline", "version": 1, "fps": 30, "startFrame": 0, "endFrame": 240,
        "shots": [shot("Hall", 0.2), shot("Kitchen", 1.2), shot("Porch", 2.2)],
        "channels": {"exposure": [{"time": 0, "value": 0}, {"time": 4, "value": 1}]}}
if sys.argv[3] == "2":
    project["animation"]["host"] = {"format": "K4HostAnimation", "version": 1, "fps": 30, "start": 0, "end": 240,
                                    "proxyFrames": True}
json.dump(project, open(out, "w", encoding="utf-8"))
)";

// The animation section of a saved project, whether the file is a zip of members or one JSON.
const char* kTimelineSavedReader = R"(
import json, sys, zipfile
path = sys.argv[1]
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
print(a["fps"], a["startFrame"], a["endFrame"])
)";

const char* kTimelineIniReader = R"(
import configparser, sys
c = configparser.ConfigParser()
c.read(sys.argv[1], encoding="utf-16")
print(c.get("viewer", "animationBar", fallback="missing"))
)";

struct TimelineStudio {
    StudioSession s;
    Geometry g;
    int shots = 0;

    void launch(const fs::path& project) {
        const json launched = s.result({"studio", "launch", project.string(), "--log", s.log.string()});
        s.pid = launched.value("pid", 0);
        ASSERT_GT(s.pid, 0) << s.logText();
        ASSERT_EQ(s.result({"studio", "wait", "--frame", "--timeout", "600"})["sceneOpen"], true) << s.logText();
        g = geometryOf(s.x, s.window("Halcyte"));
    }
    void mouse(int x, int y, const std::string& button = "1") {
        s.x.run("xdotool", {"mousemove", std::to_string(g.left + x), std::to_string(g.top + y), "click", button});
    }
    void keys(std::vector<std::string> names) {
        names.insert(names.begin(), {"key", "--delay", "120"});
        s.x.run("xdotool", names);
    }
    std::unique_ptr<wl::Bitmap> screen() {
        const fs::path png = fs::path(HALCYTE_TEST_BINARY_DIR) / ("timeline-" + std::to_string(shots++) + ".png");
        s.x.run("import", {"-window", "root", png.string()});
        return wl::Bitmap::loadPng(png.string());
    }
    // The pixels of a box of the window, in rows.
    std::vector<std::uint32_t> crop(wl::Bitmap& image, int left, int top, int right, int bottom) {
        std::vector<std::uint32_t> out;
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x) out.push_back(image.pixel(g.left + x, g.top + y));
        return out;
    }
    // The pixels of a box of the window as the server shows them now, in rows (the order of
    // `crop`): read straight from the server, where each screenshot of the whole screen took a
    // second or more on a busy machine.
    std::vector<std::uint32_t> box(int left, int top, int right, int bottom) {
        return s.x.rootPixels(g.left + left, g.top + top, right - left, bottom - top);
    }
    // Waits until the box differs from `before`; answers whether it did.
    bool boxChanges(const std::vector<std::uint32_t>& before, int left, int top, int right, int bottom) {
        for (int i = 0; i < 100; ++i) {
            const std::vector<std::uint32_t> now = box(left, top, right, bottom);
            if (!now.empty() && now != before) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    std::string ini() {
        return peers::trimmed(peers::python(kTimelineIniReader, {(fs::path(s.home) / "config" / "halcyte" / "viewer.ini").string()}));
    }
};

}  // namespace

TEST(StudioTimelineProcess, TheBarAsANewUserMeetsIt) {
    TimelineStudio t;
    StudioSession& s = t.s;
    ASSERT_TRUE(s.x.running());
    // The test reads the bar, viewer.ini and the saved project, never the viewport's picture: a
    // view tracing on towards its default 4000 samples would take the machine's cores from the
    // bar's own paints and the screenshots that wait for them.
    restViewportAfter(s.home, 16);
    const fs::path folder = test_support::freshFolder("timeline-studio");
    const fs::path sample = fs::canonical(kSampleFolder / "interior.pstudio");
    const fs::path animated = folder / "animated.pstudio", still = folder / "still.pstudio";
    peers::python(kTimelineProjectWriter, {sample.string(), animated.string(), "1"});
    peers::python(kTimelineProjectWriter, {sample.string(), still.string(), "0"});
    t.launch(animated);
    if (HasFatalFailure()) return;

    // View ▸ "Animation timeline" (the seventh item up from the menu's end) hides the bar, then shows it.
    std::size_t from = s.logText().size();
    t.keys({"alt+v", "End", "Up", "Up", "Up", "Up", "Up", "Up", "Return"});
    ASSERT_TRUE(s.waitForLog("ANIMATION TIMELINE visible=0", 20s, from)) << s.logText().substr(from);
    EXPECT_EQ(t.ini(), "0");
    from = s.logText().size();
    t.keys({"alt+v", "End", "Up", "Up", "Up", "Up", "Up", "Up", "Return"});
    ASSERT_TRUE(s.waitForLog("ANIMATION TIMELINE visible=1", 20s, from)) << s.logText().substr(from);
    EXPECT_EQ(t.ini(), "1");

    // The bar lies above the 26-unit status bar from x 343; the clapperboard opens the body.
    const int bar = 343, collapsedTop = t.g.height - 26 - 36, top = t.g.height - 26 - 250;
    const int editorWidth = std::max(t.g.width - 686, 200);
    t.mouse(bar + 28, collapsedTop + 18);
    std::unique_ptr<wl::Bitmap> body;
    for (int i = 0; i < 50; ++i) {
        body = t.screen();
        if (body && body->pixel(t.g.left + bar + 220, t.g.top + top + 40) == 0x1C1C1Cu) break;
        std::this_thread::sleep_for(200ms);
    }
    ASSERT_TRUE(body);
    EXPECT_EQ(body->pixel(t.g.left + bar + 220, t.g.top + top + 40), 0x1C1C1Cu) << "the ruler band";
    const std::uint32_t lanes[3] = {0x2B2B2B, 0x272727, 0x2B2B2B};
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(body->pixel(t.g.left + bar + 370, t.g.top + top + 60 + 56 * r + 5), lanes[r]) << "row " << r;
    int cards = 0, gap = 100;
    for (int x = bar + 375; x < bar + editorWidth - 217; ++x) {
        const std::uint32_t v = body->pixel(t.g.left + x, t.g.top + top + 204);
        if (v == 0x4A3622u || v == 0x5C4024u) {
            if (gap >= 12) ++cards;
            gap = 0;
        } else {
            ++gap;
        }
    }
    EXPECT_EQ(cards, 3) << "the shots' cards";

    // Space in the viewport plays: the time box moves on.
    const int boxLeft = bar + 314, boxTop = top + 4, boxRight = bar + 418, boxBottom = top + 32;
    t.mouse(t.g.width / 2, 160);
    const std::vector<std::uint32_t> before = t.box(boxLeft, boxTop, boxRight, boxBottom);
    ASSERT_FALSE(before.empty());
    from = s.logText().size();
    t.keys({"space"});
    ASSERT_TRUE(s.waitForLog("ANIMATION SPACE playing=1", 20s, from)) << s.logText().substr(from);
    EXPECT_TRUE(t.boxChanges(before, boxLeft, boxTop, boxRight, boxBottom));
    from = s.logText().size();
    t.keys({"space"});
    ASSERT_TRUE(s.waitForLog("ANIMATION SPACE playing=0", 20s, from)) << s.logText().substr(from);
    EXPECT_EQ(s.logText().find("PROXY ANIMATION"), std::string::npos) << "no proxy helper without proxy frames";

    // A scrub in the strip, then End, Home and a wheel notch each move the playhead.
    const int stripX = bar + 428 + (std::max(editorWidth - 176, 468) - 428) / 2;
    auto moves = [&](const std::function<void()>& act, const char* what) {
        const std::vector<std::uint32_t> was = t.box(boxLeft, boxTop, boxRight, boxBottom);
        ASSERT_FALSE(was.empty());
        act();
        EXPECT_TRUE(t.boxChanges(was, boxLeft, boxTop, boxRight, boxBottom)) << what;
    };
    moves([&] { t.mouse(stripX, top + 18); }, "strip scrub");
    moves([&] { t.keys({"End"}); }, "End");
    moves([&] { t.keys({"Home"}); }, "Home");
    moves([&] { t.mouse(bar + 700, top + 150, "5"); }, "wheel");

    // FPS 60 in the playback settings; the saved project keeps the range's length in seconds.
    t.mouse(bar + editorWidth - 106 + 36, top + 66 + 11);
    t.keys({"ctrl+a"});
    s.x.run("xdotool", {"type", "60"});
    t.keys({"Return"});
    const fs::path saved = folder / "saved.halcyte";
    std::string fields;
    for (int i = 0; i < 50; ++i) {
        s.result({"studio", "save", saved.string()});
        fields = peers::trimmed(peers::python(kTimelineSavedReader, {saved.string()}));
        if (fields.starts_with("60")) break;
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_EQ(fields, "60.0 0 480");

    // A project of the same scene without animation takes the open scene's place, timeline
    // and all: Space says why and starts nothing.
    from = s.logText().size();
    EXPECT_EQ(s.result({"studio", "open", still.string()})["openPending"], false);
    ASSERT_TRUE(s.waitForLog("SHELL PROJECT applied", 60s, from)) << s.logText().substr(from);
    t.mouse(t.g.width / 2, 160);
    t.keys({"space"});
    EXPECT_TRUE(s.waitForLog("No animation to play (add camera keys or shots in the timeline).", 20s, from))
        << s.logText().substr(from);
    EXPECT_EQ(s.logText().find("ANIMATION SPACE", from), std::string::npos);
    const json quit = s.result({"studio", "quit", "--discard", "--wait"});
    EXPECT_EQ(quit.value("exitCode", -1), 0) << quit.dump();
}

// Playing a timeline whose host animation drives proxy frames hands its times to the scene's
// proxy helper: the helper is tried once, on the first time, and not again on the next play.
TEST(StudioTimelineProcess, PlaybackWithProxyFramesTriesTheProxyHelperOnce) {
    TimelineStudio t;
    StudioSession& s = t.s;
    ASSERT_TRUE(s.x.running());
    const fs::path folder = test_support::freshFolder("timeline-studio-proxies");
    const fs::path project = folder / "proxies.pstudio";
    peers::python(kTimelineProjectWriter, {fs::canonical(kSampleFolder / "interior.pstudio").string(), project.string(), "2"});
    t.launch(project);
    if (HasFatalFailure()) return;
    EXPECT_EQ(s.logText().find("PROXY ANIMATION"), std::string::npos) << "nothing starts before playback";
    t.mouse(t.g.width / 2, 160);
    for (int play = 0; play < 2; ++play) {
        std::size_t from = s.logText().size();
        t.keys({"space"});
        ASSERT_TRUE(s.waitForLog("ANIMATION SPACE playing=1", 20s, from)) << s.logText().substr(from);
        if (play == 0) {
            ASSERT_TRUE(s.waitForLog("PROXY ANIMATION ", 20s, from)) << s.logText().substr(from);
        }
        from = s.logText().size();
        t.keys({"space"});
        ASSERT_TRUE(s.waitForLog("ANIMATION SPACE playing=0", 20s, from)) << s.logText().substr(from);
    }
    const std::string log = s.logText();
    std::size_t tries = 0;
    for (std::size_t at = log.find("PROXY ANIMATION "); at != std::string::npos; at = log.find("PROXY ANIMATION ", at + 1))
        if (log.compare(at, 23, "PROXY ANIMATION static ") != 0) ++tries;
    EXPECT_EQ(tries, 1u) << log;
}
