// The render region in a real studio on the sample room under Xvfb: Tools > Draw render region
// and an xdotool drag over the viewport give "REGION SET" of the drag in the render frame, an
// orange rectangle on screen and later frames that change only inside it; Esc and a 3-pixel
// drag change nothing; the workspace's Start at 640 x 360 hands the region to the render child,
// whose image Pillow finds black outside it.
#include "studio_session.h"
#include "sample_project.h"
#include "window_geometry.h"

#include "app/records/frame_rules.h"
#include "storage/project_file.h"
#include "studio/shell/shell_layout.h"
#include "support/peer_tools.h"
#include "ui/queue/queue_panel_texts.h"

#include <cmath>
#include <cstdlib>
#include <regex>
#include <sstream>
// X11 last: its macros (None, Bool) clash with names of the headers above.
#include "pointer_watch.h"
#include "support/visible_windows.h"

namespace {

// The animation bar under the viewport, collapsed (scale 1).
constexpr int kCollapsedAnimationBar = 36;

using namespace studio_test;

struct RegionStudio {
    StudioSession s;
    Geometry g;
    wl::Rect viewport;  // main window client pixels (the sample's 16:9 output fills it)

    void launch(const fs::path& folder) {
        s.env["HALCYTE_HISTORY_DIR"] = (folder / "history").string();  // never beside the sample scene
        // The view traces at a quarter of its size and shows that picture scaled up: the region,
        // its outline and what changes inside and outside it read the same on screen, and the
        // samples the tests wait for come sixteen times sooner.
        s.env["HALCYTE_INTERACTIVE_RESOLUTION"] = "viewport-25";
        StudioProject room = storage::loadStudioProject(fs::canonical(kSampleProject));
        room.scenePath = fs::canonical(kSampleProject.parent_path() / "scene.pgr");
        room.finalDenoiserOidn = false;
        const fs::path project = folder / "room.pstudio";
        storage::writeStudioProjectFile(project, room);
        const json launched = s.result({"studio", "launch", project.string(), "--log", s.log.string()});
        s.pid = launched.value("pid", 0);
        ASSERT_GT(s.pid, 0) << s.logText();
        ASSERT_EQ(s.result({"studio", "wait", "--frame", "--timeout", "600"})["sceneOpen"], true) << s.logText();
        g = geometryOf(s.x, s.window("Halcyte"));
        viewport = studio::viewportRegion(g.width, g.height, false, kCollapsedAnimationBar);
    }
    int xdo(const std::vector<std::string>& args) { return s.x.run("xdotool", args); }
    std::string at(int v) { return std::to_string(v); }
    // Tools > Draw render region (the sixth item) from the keyboard.
    void armFromToolsMenu() {
        xdo({"windowactivate", "--sync", s.window("Halcyte")});
        EXPECT_TRUE(test_support::keysIntoMenu(s.x, "alt+t", {"Down", "Down", "Down", "Down", "Down", "Down", "Return"}))
            << "the Tools menu";
    }
    // A left-button drag between two viewport points (viewport pixels).
    void drag(int x0, int y0, int x1, int y1) {
        const int ox = g.left + viewport.left, oy = g.top + viewport.top;
        xdo({"mousemove", at(ox + x0), at(oy + y0), "mousedown", "1"});
        xdo({"mousemove", at(ox + (x0 + x1) / 2), at(oy + (y0 + y1) / 2)});
        xdo({"mousemove", at(ox + x1), at(oy + y1), "mouseup", "1"});
    }
    void click(int x, int y) { xdo({"mousemove", at(g.left + x), at(g.top + y), "click", "1"}); }
    // A field of the render workspace's common settings gets `text`.
    void typeField(const char* name, const std::string& text) {
        for (const render_queue::PanelRect& f : render_queue::queuePanelLayout(g.width, g.height, 331, 663, false, true)) {
            if (std::string(f.control) != name) continue;
            click(f.x + f.width / 2, f.y + f.height / 2);
            xdo({"key", "ctrl+a", "BackSpace"});
            xdo({"type", "--delay", "5", text});
        }
    }
    // The Region button's menu (the button follows Guides on the viewport bar, at x 739, 82
    // wide) and its n-th entry.
    void regionMenu(int downs) {
        std::vector<std::string> keys(static_cast<std::size_t>(downs), "Down");
        keys.push_back("Return");
        EXPECT_TRUE(test_support::keysIntoMenu(s.x, [&] { click(739 + 41, 87); }, keys)) << "the Region menu opens";
    }
    // Start in the workspace; the child's argument line once it runs, after it saved.
    std::string renderStill(const fs::path& output) {
        const std::size_t from = s.logText().size();
        click((g.width - 76) / 2 - 104 + 48, 38 + 12);
        if (!s.waitForLog("RENDER JOB START pid=", 120s, from)) return "no child: " + s.logText().substr(from);
        const std::string log = s.logText();
        const std::size_t start = log.find("RENDER JOB START pid=", from);
        const std::string line = log.substr(start, log.find('\n', start) - start);
        if (!s.waitForLog("RENDER JOB SAVED", 300s, from) || !fs::exists(output)) return "not saved: " + s.logText().substr(from);
        // The result card's Close (right on its button row). The progress window turns into the
        // card, its title the result's ("Render saved | Saved to: ...").
        std::string card;
        for (int i = 0; i < 200 && card.empty(); ++i, std::this_thread::sleep_for(50ms)) card = s.window("^Render saved");
        if (!card.empty()) {
            const Geometry c = geometryOf(s.x, card);
            xdo({"mousemove", at(c.left + c.width - 18 - 44), at(c.top + c.height - 32), "click", "1"});
        }
        return line;
    }
    std::uint32_t pixel(int x, int y) { return s.x.rootPixel(g.left + viewport.left + x, g.top + viewport.top + y); }
};

bool orange(std::uint32_t p) {
    return ((p >> 16) & 0xFF) > 200 && ((p >> 8) & 0xFF) > 90 && ((p >> 8) & 0xFF) < 160 && (p & 0xFF) < 60;
}

int channelDistance(std::uint32_t a, std::uint32_t b) {
    int most = 0;
    for (int shift : {0, 8, 16}) most = std::max(most, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
    return most;
}

std::vector<float> numbersAfter(const std::string& log, const std::string& tag) {
    const auto at = log.rfind(tag);
    std::vector<float> values;
    if (at == std::string::npos) return values;
    std::istringstream in(log.substr(at + tag.size(), log.find('\n', at) - at - tag.size()));
    for (std::string piece; std::getline(in, piece, ',');) values.push_back(std::stof(piece));
    return values;
}

// Points of the viewport outside the middle region (vw / 4 … 3 vw / 4, vh / 4 … 3 vh / 4), on
// a grid a few pixels away from its edges.
std::vector<std::pair<int, int>> outsideGrid(int vw, int vh) {
    std::vector<std::pair<int, int>> points;
    for (int y = 6; y < vh - 6; y += 9)
        for (int x = 6; x < vw - 6; x += 13)
            if (x < vw / 4 - 6 || x > 3 * vw / 4 + 6 || y < vh / 4 - 6 || y > 3 * vh / 4 + 6) points.emplace_back(x, y);
    return points;
}

// A resting viewport shows the idle denoise's picture; a region drawn then keeps that picture
// outside it: the outside is not traced again, and it must not fall back to the few noisy
// samples accumulated behind the picture.
TEST(RenderRegionProcess, OutsideANewRegionTheViewportKeepsThePictureItShowed) {
    RegionStudio r;
    ASSERT_TRUE(r.s.x.running());
    // The test reads the idle denoise's picture and the view's samples. The view rests at 48
    // samples (the region's 40 fit under that): its denoise at rest is the last picture before
    // the drag, where an endless view's next milestone denoise could land between the look and
    // the drag at any time.
    keepEndlessViewport(r.s.home);
    restViewportAfter(r.s.home, 48);
    const fs::path folder = test_support::freshFolder("render-region-outside");
    r.launch(folder);
    if (HasFatalFailure()) return;
    StudioSession& s = r.s;
    const int vw = r.viewport.width(), vh = r.viewport.height();
    // The view's samples by its last status line, or the line of its rest, written since `since`
    // (a region small enough rests before its next status line).
    const auto samplesSince = [&](std::size_t since) {
        const std::string log = s.logText();
        const auto status = log.rfind("VIEWER STATUS fps="), rest = log.rfind("VIEWER IDLE samples=");
        const auto at = status == std::string::npos ? rest : rest == std::string::npos ? status : std::max(status, rest);
        const auto field = at == std::string::npos || at < since ? std::string::npos : log.find(" samples=", at);
        return field == std::string::npos ? 0 : std::atoi(log.c_str() + field + 9);
    };
    // The resting view under the idle denoise's picture of its last samples, once its fade has
    // ended (a crowded machine takes a while for it).
    ASSERT_TRUE(s.waitForLog("VIEWER IDLE samples=", 300s)) << s.logText();
    const std::string rested =
        std::to_string(static_cast<int>(numbersAfter(s.logText(), "VIEWER IDLE samples=").at(0)));
    ASSERT_TRUE(s.waitForLog("IDLE DENOISE clean samples=" + rested + " ", 300s)) << s.logText();

    // The picture just before the drag (arming the tool changes nothing on screen).
    const std::size_t from = s.logText().size();
    r.armFromToolsMenu();
    ASSERT_TRUE(s.waitForLog("STATUS MESSAGE text=Drag a rectangle", 20s, from));
    const std::vector<std::pair<int, int>> points = outsideGrid(vw, vh);
    std::vector<std::uint32_t> before;
    for (auto [x, y] : points) before.push_back(r.pixel(x, y));
    r.s.x.run("import", {"-window", "root", (fs::path(HALCYTE_TEST_BINARY_DIR) / "render-region-outside-before.png").string()});
    const std::size_t shownFrom = s.logText().size();
    r.drag(vw / 4, vh / 4, 3 * vw / 4, 3 * vh / 4);
    ASSERT_TRUE(s.waitForLog("REGION SET ", 20s, from)) << s.logText().substr(from);
    // (A newer denoised picture shown between the look and the drag would make it moot.)
    const std::string drawn = s.logText().substr(shownFrom);
    ASSERT_EQ(drawn.substr(0, drawn.find("REGION SET ")).find("IDLE DENOISE shown"), std::string::npos) << drawn;
    for (int i = 0; i < 3000 && samplesSince(from) < 40; ++i) std::this_thread::sleep_for(100ms);
    ASSERT_GE(samplesSince(from), 40) << "the region's samples: " << s.logText().substr(from);
    r.s.x.run("import", {"-window", "root", (fs::path(HALCYTE_TEST_BINARY_DIR) / "render-region-outside-after.png").string()});
    // The mean change of the outside, channel by channel, from the picture before under the
    // overlay's dimming of what lies outside a region (black at alpha 80).
    const auto dimmed = [](std::uint32_t p) {
        std::uint32_t out = 0;
        for (int shift : {0, 8, 16}) out |= static_cast<std::uint32_t>(std::lround(((p >> shift) & 0xFF) * 175 / 255.0)) << shift;
        return out;
    };
    double change = 0;
    int worst = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const int d = channelDistance(r.pixel(points[i].first, points[i].second), dimmed(before[i]));
        change += d;
        worst = std::max(worst, d);
    }
    change /= static_cast<double>(points.size());
    EXPECT_LE(change, 4.0) << "the outside changed on average by " << change << " (at most " << worst << ") over "
                           << points.size() << " points";
}

TEST(RenderRegionProcess, DrawnRegionLimitsTheViewportAndTheFinalRender) {
    RegionStudio r;
    ASSERT_TRUE(r.s.x.running());
    // The test reads the samples the view traces inside and outside the region, never a denoise
    // at rest, which would take the cores from them whenever the view stood still.
    keepEndlessViewportWithoutIdleDenoise(r.s.home);
    const fs::path folder = test_support::freshFolder("render-region");
    r.launch(folder);
    if (HasFatalFailure()) return;
    StudioSession& s = r.s;
    const int vw = r.viewport.width(), vh = r.viewport.height();

    // Drawing mode shows the cross over the viewport; Esc ends it and changes nothing.
    PointerWatch pointer(s.x.display());
    ASSERT_TRUE(pointer.ready());
    const std::vector<unsigned long> cross = pointer.cross(s.x);
    std::size_t from = s.logText().size();
    r.armFromToolsMenu();
    ASSERT_TRUE(s.waitForLog("STATUS MESSAGE text=Drag a rectangle in the viewport to render only that region (Esc cancels).", 20s, from))
        << s.logText().substr(from);
    const auto hover = [&](int dx) {
        r.xdo({"mousemove", r.at(r.g.left + r.viewport.left + vw / 2 + dx), r.at(r.g.top + r.viewport.top + vh / 2)});
    };
    hover(0);
    hover(2);
    EXPECT_TRUE(pointer.waitFor(cross, true)) << "the cross over the viewport";
    r.xdo({"key", "Escape"});
    ASSERT_TRUE(s.waitForLog("STATUS MESSAGE text=Region drawing canceled.", 20s, from)) << s.logText().substr(from);
    hover(4);
    EXPECT_TRUE(pointer.waitFor(cross, false)) << "no cross once drawing ended";

    // A 3-pixel drag leaves the region as it was.
    from = s.logText().size();
    r.armFromToolsMenu();
    ASSERT_TRUE(s.waitForLog("STATUS MESSAGE text=Drag a rectangle", 20s, from));
    r.drag(vw / 2, vh / 2, vw / 2 + 3, vh / 2 + 60);
    ASSERT_TRUE(s.waitForLog("STATUS MESSAGE text=Region not changed (drag a rectangle).", 20s, from)) << s.logText().substr(from);
    EXPECT_EQ(s.logText().find("REGION SET", from), std::string::npos);

    // The region of a drag over the middle of the viewport, within a pixel of the drag.
    from = s.logText().size();
    r.armFromToolsMenu();
    ASSERT_TRUE(s.waitForLog("STATUS MESSAGE text=Drag a rectangle", 20s, from));
    const int x0 = vw / 4, y0 = vh / 4, x1 = 3 * vw / 4, y1 = 3 * vh / 4;
    r.drag(x1, y1, x0, y0);  // from the bottom right corner
    ASSERT_TRUE(s.waitForLog("REGION SET ", 20s, from)) << s.logText().substr(from);
    const std::vector<float> set = numbersAfter(s.logText(), "REGION SET ");
    ASSERT_EQ(set.size(), 4u);
    const float px = 1.5f / static_cast<float>(vw), py = 1.5f / static_cast<float>(vh);
    EXPECT_NEAR(set[0], static_cast<float>(x0) / vw, px);
    EXPECT_NEAR(set[1], static_cast<float>(y0) / vh, py);
    EXPECT_NEAR(set[2], static_cast<float>(x1) / vw, px);
    EXPECT_NEAR(set[3], static_cast<float>(y1) / vh, py);
    EXPECT_TRUE(s.waitForLog("STATUS MESSAGE text=Region set in the viewport: 50% \xC3\x97 50% of the frame.", 20s, from));

    // The orange outline on screen, and frames that change only inside it.
    bool outlined = false;
    for (int i = 0; i < 600 && !outlined; ++i, std::this_thread::sleep_for(100ms)) {
        for (int d = -2; d <= 2 && !outlined; ++d) outlined = orange(r.pixel(x0 + d, vh / 2));
    }
    EXPECT_TRUE(outlined) << std::hex << r.pixel(x0, vh / 2);
    // The viewport denoiser leaves with the region's first frames; then only the inside changes.
    const auto someFrames = [&] {
        const std::size_t frames = s.logText().size();
        ASSERT_TRUE(s.waitForLog("VIEWER STATUS", 30s, frames));
        ASSERT_TRUE(s.waitForLog("VIEWER STATUS", 30s, s.logText().find("VIEWER STATUS", frames) + 1));
    };
    someFrames();
    if (HasFatalFailure()) return;
    // The spatial filter of a view's first 32 samples blurs the whole picture, outside included,
    // and leaves with them: the outside is watched from a later frame on.
    const std::size_t regionFrom = from;
    const auto samplesNow = [&] {
        const std::string log = s.logText();
        const auto at = log.rfind("VIEWER STATUS fps=");
        const auto field = at == std::string::npos || at < regionFrom ? std::string::npos : log.find(" samples=", at);
        return field == std::string::npos ? 0 : std::atoi(log.c_str() + field + 9);
    };
    // (A crowded two-core machine takes about a minute for them.)
    for (int i = 0; i < 3000 && samplesNow() < 40; ++i) std::this_thread::sleep_for(100ms);
    ASSERT_GE(samplesNow(), 40) << "the view's samples in the region: " << s.logText().substr(regionFrom);
    std::vector<std::uint32_t> outside;
    const std::vector<std::pair<int, int>> outsidePoints{{vw / 8, vh / 8}, {vw - 20, vh / 2}, {vw / 2, vh - 10}, {10, 10}};
    for (auto [x, y] : outsidePoints) outside.push_back(r.pixel(x, y));
    someFrames();
    if (HasFatalFailure()) return;
    // (The presentation's dithering moves a channel by a step or two.)
    for (std::size_t i = 0; i < outsidePoints.size(); ++i)
        EXPECT_LE(channelDistance(r.pixel(outsidePoints[i].first, outsidePoints[i].second), outside[i]), 2)
            << "outside point " << i << std::hex << " was " << outside[i];
    r.s.x.run("import", {"-window", "root", (fs::path(HALCYTE_TEST_BINARY_DIR) / "render-region.png").string()});

    // Final renders: full size and black outside the region, cropped to it, or without it.
    const fs::path out = folder / "out";
    fs::create_directories(out);
    r.xdo({"key", "--window", s.window("Halcyte"), "ctrl+r"});
    ASSERT_TRUE(s.waitForLog("RENDER WORKSPACE shown", 20s, from));
    r.typeField("samples field", "4");
    r.typeField("width field", "640");
    r.typeField("height field", "360");
    r.typeField("output field", (out / "full.png").string());
    const std::string full = r.renderStill(out / "full.png");
    EXPECT_NE(full.find("\"--region\" \"" + formatRegionArgument(RenderRegion{set[0], set[1], set[2], set[3], false}) + "\""),
              std::string::npos)
        << full;
    // The darkest pixel outside the region and the brightest inside.
    const std::string black = peers::python(
        "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGB')\nw, h = im.size\n"
        "x0, y0, x1, y1 = (float(v) for v in sys.argv[2:6])\n"
        "out = [sum(im.getpixel((x, y))) for y in range(h) for x in range(w)"
        " if x < x0 * w - 1 or x > x1 * w + 1 or y < y0 * h - 1 or y > y1 * h + 1]\n"
        "ins = [sum(im.getpixel((x, y))) for y in range(int(y0 * h) + 2, int(y1 * h) - 2) for x in range(int(x0 * w) + 2, int(x1 * w) - 2)]\n"
        "print(w, h, max(out), max(ins) > 0)",
        {(out / "full.png").string(), std::to_string(set[0]), std::to_string(set[1]), std::to_string(set[2]), std::to_string(set[3])});
    EXPECT_EQ(black.substr(0, black.find('\n')), "640 360 0 True");

    r.xdo({"key", "--window", s.window("Halcyte"), "ctrl+r"});  // back to the viewport, where the Region button is
    from = s.logText().size();
    r.regionMenu(4);
    ASSERT_TRUE(s.waitForLog("STATUS MESSAGE text=Final renders output only the region (cropped image).", 20s, from))
        << s.logText().substr(from);
    r.xdo({"key", "--window", s.window("Halcyte"), "ctrl+r"});
    r.typeField("output field", (out / "crop.png").string());
    const std::string crop = r.renderStill(out / "crop.png");
    EXPECT_NE(crop.find(",crop"), std::string::npos) << crop;
    const std::string cropped = peers::python("import sys\nfrom PIL import Image\nprint(*Image.open(sys.argv[1]).size)\n",
                                              {(out / "crop.png").string()});
    const PixelRect p = regionToPixels(RenderRegion{set[0], set[1], set[2], set[3], true}, 640, 360);
    EXPECT_EQ(cropped.substr(0, cropped.find('\n')), std::to_string(p.x1 - p.x0) + " " + std::to_string(p.y1 - p.y0));

    r.xdo({"key", "--window", s.window("Halcyte"), "ctrl+r"});
    from = s.logText().size();
    r.regionMenu(3);
    ASSERT_TRUE(s.waitForLog("STATUS MESSAGE text=Final renders ignore the region (full frame).", 20s, from))
        << s.logText().substr(from);
    r.xdo({"key", "--window", s.window("Halcyte"), "ctrl+r"});
    r.typeField("output field", (out / "whole.png").string());
    const std::string whole = r.renderStill(out / "whole.png");
    EXPECT_NE(whole.find("RENDER JOB START"), std::string::npos) << whole;
    EXPECT_EQ(whole.find("--region"), std::string::npos) << whole;
}

}  // namespace
