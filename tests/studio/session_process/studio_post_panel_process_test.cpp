// The post-processing panel in the real studio on the sample room, as a new user meets it:
// the "Color correction" tab shows the panel, the Look menu's "Warm interior" sets the look
// (the viewport keeps accumulating, one undo step restores every word), a curve is dragged
// in the curves editor and saved as points, and a 33³ LUT is loaded through the file dialog.
#include "shared_look_sample.h"
#include "sample_project.h"
#include "studio_session.h"
#include "support/visible_windows.h"
#include "window_geometry.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/wl/dc.h"
#include "support/live_process.h"
#include "support/peer_tools.h"
#include "support/settings_project.h"
#include "batch/batch_render_support.h"
#include "support/scene_writer.h"

#include <X11/Xlib.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xfixes.h>
#include "pointer_watch.h"

namespace {

using namespace studio_test;

// The brightest level of a box of a screenshot (the row label's text).
double brightness(const fs::path& png, int left, int top, int right, int bottom) {
    const std::unique_ptr<wl::Bitmap> image = wl::Bitmap::loadPng(png.string());
    if (!image) return -1;
    double most = 0;
    for (int y = std::max(top, 0); y < bottom && y < image->height; ++y)
        for (int x = std::max(left, 0); x < right && x < image->width; ++x) {
            const std::uint32_t v = image->pixel(x, y);
            most = std::max(most, (((v >> 16) & 0xFF) + ((v >> 8) & 0xFF) + (v & 0xFF)) / 3.0);
        }
    return most;
}

struct PostStudio {
    StudioSession s;
    std::unique_ptr<test_support::LiveProcess> studio;
    Geometry g;

    bool start(const fs::path& project) {
        if (!s.x.running()) return false;
        test_support::ProcessOptions options;
        options.setEnv = s.env;
        studio = std::make_unique<test_support::LiveProcess>(test_support::halcyteBinary(), std::vector<std::string>{project.string()},
                                                              options);
        s.pid = studio->pid();
        if (!studio->waitForLine("FIRST FRAME scene=", std::chrono::seconds(90))) return false;
        const std::string window = s.window("Halcyte");
        if (window.empty()) return false;
        g = geometryOf(s.x, window);
        return true;
    }
    void click(int x, int y, const char* button = "1") {
        s.x.run("xdotool", {"mousemove", std::to_string(g.left + x), std::to_string(g.top + y), "click", button});
    }
    void shot(const std::string& name) {
        s.x.run("import", {"-window", "root", (fs::path(HALCYTE_TEST_BINARY_DIR) / name).string()});
    }
    json lighting() { return s.result({"studio", "lighting", "get"})["lighting"]; }
    bool quit() {
        ::kill(studio->pid(), SIGTERM);
        return studio->waitForLine("EXIT END normal").has_value();
    }
};

}  // namespace

TEST(StudioPostPanelProcess, LookCurveAndLutAsANewUserMeetsThem) {
    PostStudio p;
    // The test reads that a look change keeps the view's accumulated samples, not the view's
    // picture (its screenshots read the panel): the view traces at a quarter of the viewport's
    // size, where the room's frame takes a sixteenth of the time, and rests at 16 samples
    // without a denoise at rest, a count that a reset would not trace again in the 300 ms
    // the test gives it, instead of tracing on at the full size for the whole test.
    restViewportAfter(p.s.home, 16);
    // Once the camera has been still for 1.5 s the view switches to the final path depth and
    // restarts its accumulation, whatever else happens; on a crowded machine that restart can
    // fall between the two readings around the look change, and a view that rests at its 16
    // samples before the 1.5 s restarts on its next traced frame. Without that switch the
    // accumulation runs unbroken from the first frame to the rest, so a drop in the samples
    // can only come from the look.
    p.s.env["HALCYTE_REST_FINAL_DEPTH"] = "0";
    const fs::path sample = sharedLookSample(kSampleFolder, "post-look-sample");
    setProjectKey(sample, "interactiveResolution", "viewport-25");
    ASSERT_TRUE(p.start(sample));
    const json original = p.lighting();
    // The left tabs stand at y 70..105: "Color correction" from x 80 to 219. The panel below
    // shows its closed sections; "Color correction state" opens on its header and shows the
    // state row (30) and the Look button (32).
    p.click(150, 87);
    p.click(100, 105 + 16);
    std::this_thread::sleep_for(500ms);
    p.shot("post-panel-state.png");

    // Look ▸ "Warm interior", the third entry.
    const long samplesBefore = p.s.result({"studio", "state"})["viewport"]["samples"].get<long>();
    ASSERT_TRUE(test_support::keysIntoMenu(p.s.x, [&] { p.click(200, 105 + 32 + 30 + 16); }, {"Down", "Down", "Down", "Return"}));
    ASSERT_TRUE(p.studio->waitForLine("POST LOOK 2", std::chrono::seconds(30)));
    const json look = p.lighting();
    ASSERT_TRUE(look.contains("lutPath")) << look.dump();
    EXPECT_TRUE(look["lutPath"].get<std::string>().ends_with("looks/warm-interior.cube")) << look["lutPath"];
    EXPECT_NEAR(look["vignetteAmount"].get<double>(), 0.15, 1e-6);
    EXPECT_EQ(look.value("curveMasterCount", 0.0), 0.0);
    // Only post words changed: the accumulated samples are kept.
    std::this_thread::sleep_for(300ms);
    EXPECT_GE(p.s.result({"studio", "state"})["viewport"]["samples"].get<long>(), samplesBefore);
    p.shot("post-panel-look.png");

    // One Ctrl+Z restores every word.
    p.s.x.run("xdotool", {"key", "ctrl+z"});
    json undone = p.lighting();
    for (int i = 0; i < 50 && undone != original; ++i) {
        std::this_thread::sleep_for(100ms);
        undone = p.lighting();
    }
    EXPECT_EQ(undone, original);

    // Redone, without its vignette, and saved for the batch render below.
    p.s.x.run("xdotool", {"key", "ctrl+y"});
    json redone = p.lighting();
    for (int i = 0; i < 50 && !redone.contains("lutPath"); ++i) {
        std::this_thread::sleep_for(100ms);
        redone = p.lighting();
    }
    ASSERT_TRUE(redone.contains("lutPath")) << redone.dump();
    p.s.result({"studio", "lighting", "set", "vignetteAmount=0"});
    const fs::path folder = test_support::freshFolder("post-look-save");
    const fs::path saved = folder / "look.pstudio", document = folder / "look.halcyte";
    std::ofstream(p.s.answerFile) << document.string() << "\n";
    p.s.x.run("xdotool", {"key", "ctrl+s"});
    ASSERT_TRUE(p.studio->waitForLine("HALCYTE SAVE SETTINGS ok file=" + document.string(), std::chrono::seconds(30)));
    ASSERT_TRUE(test_support::extractSettingsProject(document, saved));

    // "Curves" (the fifth header below the open state section, 42 apart) opens the channel
    // button (32) and the editor (260, its graph inset by 10 on every side).
    p.click(100, 228 + 4 * 42);
    std::this_thread::sleep_for(500ms);
    const int editorTop = 228 + 4 * 42 - 16 + 32 + 32;
    const int graphLeft = 6 + 10, graphBottom = editorTop + 250, graphWidth = 280, graphHeight = 240;
    const int x = graphLeft + graphWidth / 2, y = graphBottom - graphHeight / 2;
    p.s.x.run("xdotool", {"mousemove", std::to_string(p.g.left + x), std::to_string(p.g.top + y), "mousedown", "1"});
    for (int dy = 6; dy <= 60; dy += 6)
        p.s.x.run("xdotool", {"mousemove", std::to_string(p.g.left + x), std::to_string(p.g.top + y - dy)});
    p.s.x.run("xdotool", {"mouseup", "1"});
    ASSERT_TRUE(p.studio->waitForLine("CURVES EDIT channel=0 points=3", std::chrono::seconds(30)));
    p.shot("post-panel-curve.png");
    // The project writer's lighting object carries the points.
    const json words = p.lighting();
    EXPECT_EQ(words.value("curveMasterCount", 0.0), 3.0) << words.dump();
    EXPECT_NEAR(words.value("curveMasterX2", 0.0), 0.5, 0.05);
    EXPECT_NEAR(words.value("curveMasterY2", 0.0), 0.75, 0.05);
    // The drag was one undo step.
    p.s.x.run("xdotool", {"key", "ctrl+z"});
    json unbent = p.lighting();
    for (int i = 0; i < 50 && unbent.value("curveMasterCount", 0.0) != 0.0; ++i) {
        std::this_thread::sleep_for(100ms);
        unbent = p.lighting();
    }
    EXPECT_EQ(unbent.value("curveMasterCount", 0.0), 0.0) << unbent.dump();

    // "LUT (.cube)" (the fourth header; Curves closes first): "Load LUT..." through the file
    // dialog with a 33³ file.
    p.click(100, 228 + 4 * 42);
    p.click(100, 228 + 3 * 42);
    std::this_thread::sleep_for(500ms);
    const fs::path lut = fs::path(HALCYTE_TEST_BINARY_DIR) / ".." / ".." / ".." / "assets" / "looks" / "neutral.cube";
    std::ofstream(p.s.answerFile) << fs::canonical(lut).string() << "\n";
    // The redone look's LUT is cleared: "LUT intensity" (below "Load LUT..." and "Clear LUT")
    // is greyed until a LUT is loaded.
    p.click(150, 228 + 3 * 42 + 16 + 32 + 16);
    json cleared = p.lighting();
    for (int i = 0; i < 50 && cleared.contains("lutPath"); ++i) {
        std::this_thread::sleep_for(100ms);
        cleared = p.lighting();
    }
    ASSERT_FALSE(cleared.contains("lutPath")) << cleared.dump();
    std::this_thread::sleep_for(300ms);
    const int labelTop = 228 + 3 * 42 - 16 + 32 + 32 + 32;
    const fs::path greyed = fs::path(HALCYTE_TEST_BINARY_DIR) / "post-panel-lut-before.png";
    p.shot(greyed.filename().string());
    p.click(150, 228 + 3 * 42 + 16 + 16);
    json loaded = p.lighting();
    for (int i = 0; i < 100 && !loaded.contains("lutPath"); ++i) {
        std::this_thread::sleep_for(100ms);
        loaded = p.lighting();
    }
    ASSERT_TRUE(loaded.contains("lutPath")) << loaded.dump();
    EXPECT_TRUE(loaded["lutPath"].get<std::string>().ends_with("neutral.cube"));
    std::this_thread::sleep_for(300ms);
    p.shot("post-panel-lut.png");
    const fs::path shown = fs::path(HALCYTE_TEST_BINARY_DIR) / "post-panel-lut.png";
    const int lx = p.g.left + 8, ly = p.g.top + labelTop + 2;
    EXPECT_GT(brightness(shown, lx, ly, lx + 100, ly + 18), brightness(greyed, lx, ly, lx + 100, ly + 18) + 10)
        << "the LUT intensity row is enabled";

    // "Load lens dirt image..." takes a GIF, which the dialog's filter does not list. "Glare"
    // (the eleventh header below the open state section, LUT closed) opens; the panel scrolls
    // to its end, where the closed "Reset corrections" header (42) follows the Glare controls
    // (then 8): lens dirt intensity (50), "Clear lens dirt" (32), "Load lens dirt image..." (32).
    const fs::path gif = folder / "dirt.gif";
    peers::python("import sys\nfrom PIL import Image\nImage.new('RGB', (32, 18), (200, 200, 200)).save(sys.argv[1])\n",
                  {gif.string()});
    p.click(100, 228 + 3 * 42);
    p.click(100, 207 + 10 * 42 + 21);
    std::this_thread::sleep_for(300ms);
    p.s.x.run("xdotool", {"mousemove", std::to_string(p.g.left + 150), std::to_string(p.g.top + 500), "click", "--repeat", "40",
                          "--delay", "10", "5"});
    std::this_thread::sleep_for(300ms);
    std::ofstream(p.s.answerFile) << gif.string() << "\n";
    const int panelBottom = 105 + (p.g.height - 131);
    p.click(150, panelBottom - 42 - 8 - 50 - 32 - 16);
    json dirt = p.lighting();
    for (int i = 0; i < 100 && !dirt.contains("lensDirtPath"); ++i) {
        std::this_thread::sleep_for(100ms);
        dirt = p.lighting();
    }
    EXPECT_EQ(dirt.value("lensDirtPath", std::string()), gif.string()) << dirt.dump();
    p.shot("post-panel-dirt.png");
    EXPECT_TRUE(p.quit());

    // The saved project renders in batch with the look: the render without its LUT, taken
    // through the look's .cube by trilinear interpolation, is the render with it. The LUT
    // works pixel by pixel, so a small picture shows it as well as the project's size.
    const fs::path plain = folder / "plain.pstudio";
    peers::python("import json, sys\nd = json.load(open(sys.argv[1]))\nd['lighting'].pop('lutPath')\n"
                  "json.dump(d, open(sys.argv[2], 'w'))\n",
                  {saved.string(), plain.string()});
    for (const fs::path& project : {saved, plain}) {
        const test_support::ProcessResult run = test_support::runProcess(
            test_support::halcyteBinary(), {"--render", project.string(), project.string() + ".png", "8", "--resolution", "320x180"},
            batch_test::renderOptions(test_support::freshFolder("post-look-home")));
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    }
    const std::string difference = peers::python(R"(import sys, numpy
from PIL import Image
rows = [l.split() for l in open(sys.argv[1]) if l.strip() and (l[0].isdigit() or l[0] in '.-')]
n = round(len(rows) ** (1 / 3))
lut = numpy.array(rows, dtype=float).reshape(n, n, n, 3)  # [b][g][r]
plain = numpy.asarray(Image.open(sys.argv[2]).convert('RGB'), dtype=float) / 255
look = numpy.asarray(Image.open(sys.argv[3]).convert('RGB'), dtype=float)
p = plain * (n - 1)
i0 = numpy.clip(numpy.floor(p).astype(int), 0, n - 2)
f = p - i0
out = 0
for db in (0, 1):
    for dg in (0, 1):
        for dr in (0, 1):
            w = (f[..., 0] if dr else 1 - f[..., 0]) * (f[..., 1] if dg else 1 - f[..., 1]) * (f[..., 2] if db else 1 - f[..., 2])
            out = out + w[..., None] * lut[i0[..., 2] + db, i0[..., 1] + dg, i0[..., 0] + dr]
d = numpy.abs(out * 255 - look)
print(d.mean(), d.max(), numpy.abs(plain * 255 - look).mean())
)",
                                                 {redone["lutPath"].get<std::string>(), plain.string() + ".png", saved.string() + ".png"});
    std::istringstream figures(difference);
    double mean = 99, most = 99, lookChange = 0;
    figures >> mean >> most >> lookChange;
    EXPECT_LT(mean, 0.5) << difference;
    EXPECT_LE(most, 2.0) << difference;
    EXPECT_GT(lookChange, 3.0) << "the look shows: " << difference;
}

// Two grey cubes in the dark lit only by an orange lamp: the picker takes a click on the
// brightest lit patch, and the viewport then shows that patch neutral.
TEST(StudioPostPanelProcess, TheWhiteBalancePickerNeutralisesAnOrangeLamp) {
    const fs::path folder = test_support::freshFolder("post-orange-lamp");
    scene_writer::Scene scene = scene_writer::makeCubeScene();
    std::fill(scene.textureTexels.begin(), scene.textureTexels.end(), 0xFF808080u);
    scene.environment.assign(std::size_t(1024) * 512 * 4, 0.0f);
    auto bits = [](float v) {
        std::uint32_t b = 0;
        std::memcpy(&b, &v, sizeof b);
        return b;
    };
    (*scene.lights)[0][4] = bits(1.0f), (*scene.lights)[0][5] = bits(0.45f), (*scene.lights)[0][6] = bits(0.12f);
    (*scene.lights)[0][0] = bits(0.5f), (*scene.lights)[0][1] = bits(2.0f), (*scene.lights)[0][2] = bits(2.5f);
    scene_writer::writeScene(folder, scene);
    std::ofstream(folder / "lamp.pstudio") << R"({"format":"TulvoStudio","version":2,"scene":"scene.pgr",
      "camera":{"azimuth":0.6,"elevation":0.3,"distance":5,"roll":0,"focus":[1.5,0.5,0.5]},
      "lighting":{"environmentIntensity":0,"sunIntensity":0},"cameraEnvironments":false,
      "width":160,"height":90,"interactiveResolution":"viewport-25"})";
    PostStudio p;
    // The test reads the lamp's colour in the view's picture as frames after the pick draw it,
    // never a denoise at rest (high quality, seconds of the cores each time the view stands
    // still), nor the picture's detail: the view traces at a quarter of its size (the project's
    // key above).
    keepEndlessViewportWithoutIdleDenoise(p.s.home);
    ASSERT_TRUE(p.start(folder / "lamp.pstudio"));
    p.s.result({"studio", "wait", "--frame", "--timeout", "120"});
    const fs::path before = folder / "before.png";
    p.s.result({"studio", "viewport", "save", before.string()});
    for (int i = 0; i < 100 && !fs::exists(before); ++i) std::this_thread::sleep_for(100ms);
    // The brightest 7 x 7 patch of the picture, in image pixels.
    const std::string brightest = peers::python(R"(import sys, numpy
from PIL import Image
a = numpy.asarray(Image.open(sys.argv[1]).convert('RGB'), dtype=float).sum(axis=2)
h, w = a.shape
best = max(((a[y - 3:y + 4, x - 3:x + 4].min(), x, y) for y in range(4, h - 4) for x in range(4, w - 4)))
print(best[1], best[2], w, h)
)",
                                                {before.string()});
    std::istringstream at(brightest);
    int ix = 0, iy = 0, iw = 1, ih = 1;
    at >> ix >> iy >> iw >> ih;
    // The viewport stands at (343, 216), 914 x 514, at this window size.
    const int vx = 343 + (ix * 914 + 457) / iw, vy = 216 + (iy * 514 + 257) / ih;

    PointerWatch pointer(p.s.x.display());
    ASSERT_TRUE(pointer.ready());
    const std::vector<unsigned long> cross = pointer.cross(p.s.x);
    ASSERT_FALSE(cross.empty());
    const auto overViewport = [&](int nudge) {
        p.s.x.run("xdotool", {"mousemove", std::to_string(p.g.left + vx + nudge), std::to_string(p.g.top + vy)});
    };
    overViewport(0);
    ASSERT_TRUE(pointer.waitFor(cross, false)) << "the viewport shows the cross before the picker is armed";

    // "White balance" is the tenth closed header; its picker button is its second control.
    p.click(150, 87);
    p.click(100, 105 + 16 + 9 * 42);
    std::this_thread::sleep_for(500ms);
    const auto arm = [&] {
        const std::size_t from = p.studio->lines().size();
        p.click(150, 105 + 9 * 42 + 32 + 32 + 16);
        return p.studio->waitForLineFrom(from, "STATUS MESSAGE text=White balance picker: click a neutral", std::chrono::seconds(20))
            .has_value();
    };
    // Armed, the picker shows the cross over the viewport; Esc disarms it.
    ASSERT_TRUE(arm());
    overViewport(1);
    EXPECT_TRUE(pointer.waitFor(cross, true)) << "the armed picker shows the cross over the viewport";
    const std::size_t beforeEsc = p.studio->lines().size();
    p.s.x.run("xdotool", {"key", "Escape"});
    EXPECT_TRUE(p.studio->waitForLineFrom(beforeEsc, "STATUS MESSAGE text=White balance picker canceled.", std::chrono::seconds(20)));
    overViewport(0);
    EXPECT_TRUE(pointer.waitFor(cross, false)) << "the disarmed picker still shows the cross";

    ASSERT_TRUE(arm());
    overViewport(1);
    EXPECT_TRUE(pointer.waitFor(cross, true));
    p.shot("post-panel-picker.png");
    p.click(vx, vy);
    ASSERT_TRUE(p.studio->waitForLine("WB PICK rgb=", std::chrono::seconds(30)));
    const json picked = p.lighting();
    EXPECT_EQ(picked["whiteBalanceEnabled"], 1) << picked.dump();
    EXPECT_LT(picked["whiteBalanceTemperature"].get<double>(), 4000) << picked.dump();
    // The picture already on screen still has the lamp's colour: the balance shows once frames
    // drawn after the pick reach the patch, which on a busy machine takes a while. Snapshots
    // follow the drawn frames until the patch is neutral (or a minute has gone).
    const fs::path after = folder / "after.png";
    std::string spread = "1";
    for (const auto until = std::chrono::steady_clock::now() + 60s;
         std::stod(spread) >= 0.02 && std::chrono::steady_clock::now() < until;) {
        const std::size_t from = p.studio->lines().size();
        ASSERT_TRUE(p.studio->waitForLineFrom(from, "VIEWER STATUS ", 30s)) << "no frame drawn after the pick";
        p.s.result({"studio", "viewport", "save", after.string()});
        ASSERT_TRUE(p.studio->waitForLineFrom(from, "SNAPSHOT SAVED " + after.string(), 30s));
        spread = peers::python(R"(import sys, numpy
from PIL import Image
x, y = int(sys.argv[2]), int(sys.argv[3])
a = numpy.asarray(Image.open(sys.argv[1]).convert('RGB'), dtype=float)[y - 3:y + 4, x - 3:x + 4].reshape(-1, 3).mean(axis=0)
print(a.max() / a.min() - 1, a[0], a[1], a[2])
)",
                               {after.string(), std::to_string(ix), std::to_string(iy)});
    }
    EXPECT_LT(std::stod(spread), 0.02) << spread;
    EXPECT_TRUE(p.quit());
}
