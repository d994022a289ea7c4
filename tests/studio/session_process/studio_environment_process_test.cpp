// The Environment tab in the real studio on the sample room lit by the physical sun and sky, as
// a new user meets it: the "Sun and Moon" section opened by its header, a drag on the "Sun
// elevation" row that moves the sun in the viewport and in `halcyte cli studio lighting get`,
// and "Scene: Interior" chosen from the scene button's list. On two cubes under the sun and sky
// with no lamps: the Interior and Exterior saves render in batch 2^5 apart, and a background
// image loaded through the file dialog shows on camera rays only.
#include "shared_look_sample.h"
#include "sample_project.h"
#include "studio_session.h"
#include "window_geometry.h"

#include <algorithm>
#include <memory>
#include <set>
#include <sstream>

#include "app/process/log_stream.h"
#include "batch/batch_render_support.h"
#include "platform/wl/dc.h"
#include "storage/project_file.h"
#include "support/live_process.h"
#include "support/settings_project.h"
#include "support/visible_windows.h"
#include "support/loopback_port.h"
#include "support/peer_tools.h"
#include "support/scene_writer.h"

namespace {

using namespace studio_test;

// The open "Environment state" section: its header, the state row, the camera look row, a gap.
constexpr int kStateSection = 32 + 30 + 32 + 8;

// The HDRI rows under "Environment mode" in the open Sky section: five buttons and a label.
constexpr int kHdriRows = 5 * 32 + 24;

// While a host is linked the open Sky section starts with its note, then its Environment button.
constexpr int kHostNote = 44, kHostChoice = 32;

// The mean level of a box of a screenshot.
double meanLevel(const fs::path& png, int left, int top, int right, int bottom) {
    const std::unique_ptr<wl::Bitmap> image = wl::Bitmap::loadPng(png.string());
    if (!image) return -1;
    double sum = 0;
    long n = 0;
    for (int y = std::max(top, 0); y < bottom && y < image->height; ++y)
        for (int x = std::max(left, 0); x < right && x < image->width; ++x) {
            const std::uint32_t v = image->pixel(x, y);
            sum += ((v >> 16) & 0xFF) + ((v >> 8) & 0xFF) + (v & 0xFF);
            ++n;
        }
    return n ? sum / (3.0 * n) : -1;
}

// An .hdr of w x h pixels that all hold the same RGBE bytes ("160, 16, 8, 131": a red sky).
void writeFlatHdr(const fs::path& file, int w, int h, const std::string& rgbe) {
    peers::python("import sys\nw, h = int(sys.argv[2]), int(sys.argv[3])\n"
                  "row = bytes(int(v) for v in sys.argv[4].split(',')) * w\n"
                  "open(sys.argv[1], 'wb').write(b'#?RADIANCE\\nFORMAT=32-bit_rle_rgbe\\n\\n-Y %d +X %d\\n' % (h, w) + row * h)\n",
                  {file.string(), std::to_string(w), std::to_string(h), rgbe});
}

// A root screenshot once the viewport (343, 216, 914 x 514 at this size) stops changing: two
// shots in a row whose viewports differ by under half a level on average.
void steadyShot(XvfbServer& x, const Geometry& g, const fs::path& png) {
    const fs::path last = png.string() + ".last.png";
    x.run("import", {"-window", "root", last.string()});
    for (int i = 0; i < 60; ++i) {
        std::this_thread::sleep_for(500ms);
        x.run("import", {"-window", "root", png.string()});
        const std::string box = std::to_string(g.left + 343) + "," + std::to_string(g.top + 216) + "," +
                                std::to_string(g.left + 343 + 914) + "," + std::to_string(g.top + 216 + 514);
        const std::string change = peers::python(
            "import sys, numpy\nfrom PIL import Image\nbox = tuple(int(v) for v in sys.argv[3].split(','))\n"
            "a, b = (numpy.asarray(Image.open(p).convert('RGB').crop(box), dtype=float) for p in sys.argv[1:3])\n"
            "print(numpy.abs(a - b).mean())\n",
            {last.string(), png.string(), box});
        if (std::stod(change) < 0.5) return;
        fs::copy_file(png, last, fs::copy_options::overwrite_existing);
    }
}

}  // namespace

TEST(StudioEnvironmentProcess, TheSunRowsMoveTheSunAndTheSceneKindSetsTheBalance) {
    StudioSession s;
    ASSERT_TRUE(s.x.running());
    // The test reads the sun's light in the view's mean level: the view traces at a quarter of
    // its size and rests at 16 samples without a denoise; the drag wakes it.
    restViewportAfter(s.home, 16);
    s.env["HALCYTE_INTERACTIVE_RESOLUTION"] = "viewport-25";
    test_support::ProcessOptions options;
    options.setEnv = s.env;
    const fs::path project = sharedLookSample(kSampleFolder, "environment-sun-rows");
    test_support::LiveProcess studio(test_support::halcyteBinary(), {project.string()}, options);
    s.pid = studio.pid();
    ASSERT_TRUE(studio.waitForLine("FIRST FRAME scene=", std::chrono::seconds(90)));
    auto lighting = [&] { return s.result({"studio", "lighting", "get"})["lighting"]; };
    // The physical sun and sky light the room.
    s.result({"studio", "lighting", "set", "skyMode=1", "physicalSunSky=1", "sunIntensity=1", "sunElevation=20"});
    const std::string window = s.window("Halcyte");
    ASSERT_FALSE(window.empty());
    const Geometry g = geometryOf(s.x, window);
    // The tab's panel stands at (W - 331, 105); "Environment state" is open (kStateSection),
    // then the open "Lighting presets", which a click on its header closes (42 then),
    // then the closed "Sky" (42) and "Sun and Moon" headers.
    const int panelX = g.left + g.width - 331, panelY0 = g.top + 105;
    s.x.run("xdotool", {"mousemove", std::to_string(panelX + 100), std::to_string(panelY0 + kStateSection + 16), "click", "1"});
    std::this_thread::sleep_for(300ms);
    const int panelY = panelY0 + 42;
    s.x.run("xdotool", {"mousemove", std::to_string(panelX + 100), std::to_string(panelY + kStateSection + 42 + 21), "click", "1"});
    std::this_thread::sleep_for(500ms);
    const fs::path before = fs::path(HALCYTE_TEST_BINARY_DIR) / "environment-sun-before.png";
    s.x.run("import", {"-window", "root", before.string()});

    // "Sun elevation": below Sun intensity (50), Sun position (32) and Sun azimuth (50); its value
    // box is the right half of the row's first 32 pixels. Drag it to the right.
    const json start = lighting();
    const int rowX = panelX + 6 + 240, rowY = panelY + kStateSection + 42 + 32 + 50 + 32 + 50 + 16;
    s.x.run("xdotool", {"mousemove", std::to_string(rowX), std::to_string(rowY)});
    s.x.run("xdotool", {"mousedown", "1"});
    for (int dx = 4; dx <= 240; dx += 12) s.x.run("xdotool", {"mousemove", std::to_string(rowX + dx), std::to_string(rowY)});
    s.x.run("xdotool", {"mouseup", "1"});
    for (int i = 0; i < 100 && lighting()["sunElevation"] == start["sunElevation"]; ++i) std::this_thread::sleep_for(100ms);
    const json dragged = lighting();
    EXPECT_GT(dragged["sunElevation"].get<double>(), start["sunElevation"].get<double>() + 0.5) << dragged.dump();
    // The viewport (343, 216, 914 x 514 at this size) shows the higher sun.
    const fs::path after = fs::path(HALCYTE_TEST_BINARY_DIR) / "environment-sun-after.png";
    const int vx = g.left + 343, vy = g.top + 216;
    const double was = meanLevel(before, vx, vy, vx + 914, vy + 514);
    double now = was;
    for (int i = 0; i < 60 && std::fabs(now - was) < 1.0; ++i) {
        std::this_thread::sleep_for(250ms);
        s.x.run("import", {"-window", "root", after.string()});
        now = meanLevel(after, vx, vy, vx + 914, vy + 514);
    }
    EXPECT_GE(std::fabs(now - was), 1.0) << was << " -> " << now;

    // Sky opens above the sun; its scene button is the section's last control.
    s.x.run("xdotool", {"mousemove", std::to_string(panelX + 100), std::to_string(panelY + kStateSection + 21), "click", "1"});
    std::this_thread::sleep_for(500ms);
    const int sceneY = panelY + kStateSection + 32 + 32 + kHdriRows + 50 + 50 + 50 + 50 + 32 + 32 + 50 + 16;
    s.x.run("xdotool", {"mousemove", std::to_string(panelX + 100), std::to_string(sceneY), "click", "1"});
    std::this_thread::sleep_for(400ms);
    s.x.run("xdotool", {"key", "End", "Return"});
    EXPECT_TRUE(studio.waitForLine("SCENE KIND set interior=1 detected=0 balance=0", std::chrono::seconds(30)));
    s.x.run("import", {"-window", "root", (fs::path(HALCYTE_TEST_BINARY_DIR) / "environment-scene-kind.png").string()});

    // The presets open again above the sky; "Noon" is the first tile of the grid's second row.
    s.x.run("xdotool", {"mousemove", std::to_string(panelX + 100), std::to_string(panelY0 + kStateSection + 16), "click", "1"});
    std::this_thread::sleep_for(300ms);
    s.x.run("xdotool", {"mousemove", std::to_string(panelX + 60), std::to_string(panelY0 + kStateSection + 32 + 20 + 48), "click", "1"});
    EXPECT_TRUE(studio.waitForLine("LIGHTING PRESET Noon ", std::chrono::seconds(30)));
    s.x.run("import", {"-window", "root", (fs::path(HALCYTE_TEST_BINARY_DIR) / "environment-presets.png").string()});

    ::kill(studio.pid(), SIGTERM);
    EXPECT_TRUE(studio.waitForLine("EXIT END normal"));
}

// Two cubes, no lamps, lit by the physical sun and sky at -5 EV; the camera sees the sky around
// them. The studio runs on it with the tab's panel as in the test above: "Lighting presets" closed.
struct CubesStudio {
    fs::path folder = test_support::freshFolder("environment-cubes");
    StudioSession s;
    std::unique_ptr<test_support::LiveProcess> studio;
    Geometry g;
    int panelX = 0, panelY = 0;  // the panel's left edge; the top of its headers below the presets
    std::vector<std::string> extraArgs;  // after the project on the command line
    std::string program = test_support::halcyteBinary();

    CubesStudio() {
        scene_writer::Scene scene = scene_writer::makeCubeScene();
        scene.lights.reset();
        scene_writer::writeScene(folder, scene);
        std::ofstream(folder / "cubes.pstudio") << R"({"format":"TulvoStudio","version":2,"scene":"scene.pgr",
          "camera":{"azimuth":0.6,"elevation":0.3,"distance":7,"roll":0,"focus":[1.5,0.5,0.5]},
          "lighting":{"skyMode":1,"physicalSunSky":1,"sunIntensity":1,"sunElevation":35,"daylightBalance":-5},
          "width":96,"height":54,"cameraEnvironments":false})";
    }
    // False when the studio shows no first frame or no window.
    bool start() {
        if (!s.x.running()) return false;
        test_support::ProcessOptions options;
        options.setEnv = s.env;
        std::vector<std::string> args{(folder / "cubes.pstudio").string()};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        studio = std::make_unique<test_support::LiveProcess>(program, args, options);
        s.pid = studio->pid();
        if (!studio->waitForLine("FIRST FRAME scene=", std::chrono::seconds(90))) return false;
        const std::string window = s.window("Halcyte");
        if (window.empty()) return false;
        g = geometryOf(s.x, window);
        panelX = g.left + g.width - 331;
        click(panelX + 100, g.top + 105 + kStateSection + 16);
        panelY = g.top + 105 + 42;
        return true;
    }
    void click(int x, int y) {
        s.x.run("xdotool", {"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
        std::this_thread::sleep_for(400ms);
    }
    // The top of the "Sky" header, under the open state section and the closed presets.
    int skyTop() const { return panelY + kStateSection; }
    // "Sky" opened and "Load environment...", its first row under "Environment mode", clicked
    // with the fake zenity answering `file`.
    void loadEnvironment(const fs::path& file) {
        click(panelX + 100, panelY + kStateSection + 21);
        std::ofstream(s.answerFile) << file.string() << "\n";
        click(panelX + 100, panelY + kStateSection + 32 + 32 + 16);
    }
    // A click on a menu button; true once its popup menu's window (one more visible window
    // without a name) shows, ready for keys.
    bool openMenu(int x, int y) {
        const auto unnamed = [&] { return test_support::visibleUnnamedWindows(s.x); };
        const auto before = unnamed();
        s.x.run("xdotool", {"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
        for (int i = 0; i < 200; ++i) {
            if (unnamed() > before) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    bool quit() {
        ::kill(studio->pid(), SIGTERM);
        return studio->waitForLine("EXIT END normal").has_value();
    }
};

TEST(StudioEnvironmentProcess, TheInteriorSaveRendersThirtyTwoTimesTheExteriorSave) {
    CubesStudio c;
    ASSERT_TRUE(c.start());
    // "Sky" opens; its scene button is the section's last control.
    c.click(c.panelX + 100, c.panelY + kStateSection + 21);
    const int sceneY = c.panelY + kStateSection + 32 + 32 + kHdriRows + 50 + 50 + 50 + 50 + 32 + 32 + 50 + 16;
    // "Scene: Interior", saved with Ctrl+S; then "Scene: Exterior", saved. The fake zenity answers
    // the save dialog.
    const fs::path interior = c.folder / "interior.pstudio", exterior = c.folder / "exterior.pstudio";
    // The settings saved as a document of their own; the batch renders the project they hold.
    auto save = [&](const fs::path& file) {
        fs::path document = file;
        document.replace_extension(".halcyte");
        c.s.result({"studio", "save", document.string()});
        return test_support::extractSettingsProject(document, file);
    };
    c.click(c.panelX + 100, sceneY);
    c.s.x.run("xdotool", {"key", "End", "Return"});
    ASSERT_TRUE(c.studio->waitForLine("SCENE KIND set interior=1 detected=0 balance=0", std::chrono::seconds(30)));
    ASSERT_TRUE(save(interior));
    c.click(c.panelX + 100, sceneY);
    c.s.x.run("xdotool", {"key", "Home", "Return"});
    ASSERT_TRUE(c.studio->waitForLine("SCENE KIND set interior=0 detected=0 balance=-5", std::chrono::seconds(30)));
    ASSERT_TRUE(save(exterior));
    EXPECT_TRUE(c.quit());
    for (const fs::path& saved : {interior, exterior}) {
        const test_support::ProcessResult run = test_support::runProcess(
            test_support::halcyteBinary(), {"--render", saved.string(), saved.string() + ".exr", "16"},
            batch_test::renderOptions(test_support::freshFolder("environment-cubes-home")));
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    }
    // The daylight is 5 EV brighter inside and nothing else lights the cubes: 2^5 times the mean
    // of the linear picture.
    const std::string ratio = peers::python(
        "import sys, numpy, OpenEXR\n"
        "def mean(p):\n"
        "    with OpenEXR.File(p) as f:\n"
        "        return float(numpy.array(f.channels()['RGB'].pixels, dtype=numpy.float64).mean())\n"
        "print(mean(sys.argv[1]) / mean(sys.argv[2]))\n",
        {interior.string() + ".exr", exterior.string() + ".exr"});
    EXPECT_NEAR(std::stod(ratio), 32.0, 32.0 * 0.03) << ratio;
}

TEST(StudioEnvironmentProcess, TheBackgroundImageShowsOnCameraRaysOnly) {
    CubesStudio c;
    // The test reads the plate and the cubes' levels in the view's picture: the view traces at a
    // quarter of its size and rests at 32 samples, so each steady picture comes at once and the
    // cores are not spent on samples after it; the two steady pictures are accumulations of the
    // same count, whose leftover noise on the cubes the thresholds below allow for.
    restViewportAfter(c.s.home, 32);
    c.s.env["HALCYTE_INTERACTIVE_RESOLUTION"] = "viewport-25";
    const fs::path plate = c.folder / "plate.png";
    peers::python("import sys\nfrom PIL import Image\nImage.new('RGB', (64, 36), (30, 200, 60)).save(sys.argv[1])\n",
                  {plate.string()});
    ASSERT_TRUE(c.start());
    const fs::path before = fs::path(HALCYTE_TEST_BINARY_DIR) / "environment-plate-before.png";
    steadyShot(c.s.x, c.g, before);
    // "Background override" is the sixth closed header: "[ ] Override" turns it on, then
    // "Background type" > Image opens the file dialog at once, which the fake zenity answers.
    const int backgroundY = c.panelY + kStateSection + 42 * 5;
    c.click(c.panelX + 100, backgroundY + 21);
    c.click(c.panelX + 100, backgroundY + 32 + 16);
    std::ofstream(c.s.answerFile) << plate.string() << "\n";
    c.click(c.panelX + 100, backgroundY + 32 + 32 + 16);
    c.s.x.run("xdotool", {"key", "End", "Return"});
    auto lighting = [&] { return c.s.result({"studio", "lighting", "get"})["lighting"]; };
    auto plateOf = [](const json& l) { return l.contains("backplatePath") ? l["backplatePath"].get<std::string>() : std::string(); };
    for (int i = 0; i < 100 && plateOf(lighting()).empty(); ++i) std::this_thread::sleep_for(100ms);
    const json set = lighting();
    EXPECT_EQ(plateOf(set), plate.string()) << set.dump();
    EXPECT_EQ(set["backplateMode"].get<double>(), 1) << set.dump();
    EXPECT_EQ(set["backgroundOverride"].get<double>(), 1) << set.dump();
    const fs::path after = fs::path(HALCYTE_TEST_BINARY_DIR) / "environment-plate-after.png";
    steadyShot(c.s.x, c.g, after);

    // In the viewport the plate's green takes the background, and every other pixel keeps its
    // level: were the image lighting the cubes, they would change without turning that green.
    // (The level is the mean of each channel over those pixels: the two steady frames are
    // accumulations of their own, so single pixels differ by the viewport's leftover noise.)
    const std::string box = std::to_string(c.g.left + 343) + "," + std::to_string(c.g.top + 216) + "," +
                            std::to_string(c.g.left + 343 + 914) + "," + std::to_string(c.g.top + 216 + 514);
    const std::string report = peers::python(
        "import sys, numpy\nfrom PIL import Image\nbox = tuple(int(v) for v in sys.argv[3].split(','))\n"
        "a, b = (numpy.asarray(Image.open(p).convert('RGB').crop(box), dtype=float) for p in sys.argv[1:3])\n"
        "def green(i):\n    return (i[..., 1] - numpy.maximum(i[..., 0], i[..., 2])) > 80\n"
        "rest = ~green(b)\n"
        "changed = numpy.abs(a - b).max(axis=2) > 24\n"
        "print(green(a).mean(), green(b).mean(), (changed & rest).mean(), numpy.abs((a - b)[rest].mean(axis=0)).max())\n",
        {before.string(), after.string(), box});
    std::istringstream figures(report);
    double greenBefore = 1, greenAfter = 0, changedElsewhere = 1, levelElsewhere = 100;
    figures >> greenBefore >> greenAfter >> changedElsewhere >> levelElsewhere;
    EXPECT_LT(greenBefore, 0.005) << report;
    EXPECT_GT(greenAfter, 0.2) << report;
    EXPECT_LT(changedElsewhere, 0.02) << report;
    EXPECT_LT(levelElsewhere, 3.0) << report;
    EXPECT_TRUE(c.quit());
}

// "Load environment..." in the open Sky section, answered by the fake zenity with an .hdr of a
// red sky: the converter runs once into the cache folder named by the hash of the file's key
// and the viewport shows the map; the same file again loads from the cache without a process;
// Clamp to 1 converts into another folder.
TEST(StudioEnvironmentProcess, LoadEnvironmentConvertsOnceAndShowsTheMap) {
    CubesStudio c;
    // The test reads the map's mean colour in the view's picture, never its denoise at rest: the
    // view traces at a quarter of its size and rests at 8 samples without a denoise, and each
    // load wakes it.
    restViewportAfter(c.s.home, 8);
    c.s.env["HALCYTE_INTERACTIVE_RESOLUTION"] = "viewport-25";
    const fs::path hdr = c.folder / "red sky.hdr";
    peers::python("import sys\nw, h = 256, 128\nrow = bytes([160, 16, 8, 131]) * w\n"
                  "open(sys.argv[1], 'wb').write(b'#?RADIANCE\\nFORMAT=32-bit_rle_rgbe\\n\\n-Y %d +X %d\\n' % (h, w) + row * h)\n",
                  {hdr.string()});
    ASSERT_TRUE(c.start());
    auto starts = [&] {
        int n = 0;
        for (const std::string& line : c.studio->lines()) n += line.starts_with("HDRI PREPARE START ");
        return n;
    };
    const fs::path before = fs::path(HALCYTE_TEST_BINARY_DIR) / "environment-hdri-before.png";
    steadyShot(c.s.x, c.g, before);
    // "Sky" opens; "Load environment..." is the first row under "Environment mode".
    c.click(c.panelX + 100, c.panelY + kStateSection + 21);
    const int loadY = c.panelY + kStateSection + 32 + 32 + 16;
    std::ofstream(c.s.answerFile) << hdr.string() << "\n";
    c.click(c.panelX + 100, loadY);
    const std::optional<std::string> start = c.studio->waitForLine("HDRI PREPARE START ", std::chrono::seconds(30));
    ASSERT_TRUE(start);
    std::string folder = peers::python(
        "import os, sys\np = sys.argv[1]\nkey = '%s|%d' % (p, os.stat(p).st_mtime_ns // 100 + 116444736000000000)\n"
        "h = 0xcbf29ce484222325\nfor b in key.encode('utf-16-le'):\n    h = ((h ^ b) * 0x100000001b3) % 2**64\n"
        "print('env-%016x' % h)\n",
        {hdr.string()});
    while (!folder.empty() && (folder.back() == '\n' || folder.back() == '\r')) folder.pop_back();
    EXPECT_NE(start->find("\"" + hdr.string() + "\" \"--output\" "), std::string::npos) << *start;
    EXPECT_NE(start->find("/environments/" + folder + "\""), std::string::npos) << *start << " " << folder;
    ASSERT_TRUE(c.studio->waitForLine("HDRI PREPARE OK source=" + hdr.string(), std::chrono::seconds(120)));
    ASSERT_TRUE(c.studio->waitForLine("HDRI LOADED source=" + hdr.string(), std::chrono::seconds(60)));
    const fs::path after = fs::path(HALCYTE_TEST_BINARY_DIR) / "environment-hdri-after.png";
    const std::string box = std::to_string(c.g.left + 343) + "," + std::to_string(c.g.top + 216) + "," +
                            std::to_string(c.g.left + 343 + 914) + "," + std::to_string(c.g.top + 216 + 514);
    // The red map takes the sky and lights the cubes: the viewport turns from the blue of the
    // physical sky to red (its brightest parts to a pale warm white). The log line comes before
    // the viewport has drawn the map, so screenshots are taken until the picture turns warm.
    std::string red;
    double warmthBefore = 0, warmthAfter = 0;
    for (int i = 0; i < 240 && warmthAfter <= 40; ++i) {
        if (i > 0) std::this_thread::sleep_for(500ms);
        c.s.x.run("import", {"-window", "root", after.string()});
        red = peers::python(
            "import sys, numpy\nfrom PIL import Image\nbox = tuple(int(v) for v in sys.argv[3].split(','))\n"
            "def warmth(p):\n    i = numpy.asarray(Image.open(p).convert('RGB').crop(box), dtype=float)\n"
            "    return (i[..., 0] - i[..., 2]).mean()\n"
            "print(warmth(sys.argv[1]), warmth(sys.argv[2]))\n",
            {before.string(), after.string(), box});
        std::istringstream figures(red);
        figures >> warmthBefore >> warmthAfter;
    }
    EXPECT_GT(warmthAfter, warmthBefore + 40) << red;
    EXPECT_GT(warmthAfter, 40) << red;

    // The same file again: loaded from the cache.
    c.click(c.panelX + 100, loadY);
    ASSERT_TRUE(c.studio->waitForLine("HDRI LOADED source=" + hdr.string(), std::chrono::seconds(60)));
    EXPECT_EQ(starts(), 1);
    // "[ ] Clamp to 1", the fourth row, loads the current HDRI again into another folder.
    c.click(c.panelX + 100, loadY + 3 * 32);
    const std::optional<std::string> clamped = c.studio->waitForLine("HDRI PREPARE START ", std::chrono::seconds(30));
    ASSERT_TRUE(clamped);
    EXPECT_NE(clamped->find("\"--clamp\""), std::string::npos) << *clamped;
    EXPECT_EQ(clamped->find(folder), std::string::npos) << *clamped;
    EXPECT_TRUE(c.studio->waitForLine("HDRI LOADED source=" + hdr.string(), std::chrono::seconds(120)));

    // The popup menus open below their buttons, their items 26 pixels apart from 33 below the
    // button's middle; with the panel at the screen's right edge they open leftwards, to the
    // panel's left edge. "Recent environments" lists the red sky: a click on it loads
    // the clamped map again from the cache.
    c.click(c.panelX + 100, loadY + 32);
    c.click(c.panelX - 30, loadY + 32 + 33);
    EXPECT_TRUE(c.studio->waitForLine("HDRI LOADED source=" + hdr.string(), std::chrono::seconds(60)));
    EXPECT_EQ(starts(), 2);
    // "Color space": a click on "Raw (values as stored)", the second item, converts again.
    c.click(c.panelX + 100, loadY + 4 * 32);
    c.click(c.panelX - 30, loadY + 4 * 32 + 33 + 26);
    const std::optional<std::string> raw = c.studio->waitForLine("HDRI PREPARE START ", std::chrono::seconds(30));
    ASSERT_TRUE(raw);
    EXPECT_NE(raw->find("\"--color-space\" \"raw\""), std::string::npos) << *raw;
    EXPECT_TRUE(c.studio->waitForLine("HDRI LOADED source=" + hdr.string(), std::chrono::seconds(120)));
    EXPECT_TRUE(c.quit());
}

// An environment loaded in the studio is saved with the settings and loads again when they
// open: the saved project names the file, and the next studio on it loads the map from the
// cache without converting it again.
TEST(StudioEnvironmentProcess, TheLoadedEnvironmentIsSavedAndLoadsAgain) {
    CubesStudio c;
    const fs::path hdr = c.folder / "warm sky.hdr";
    writeFlatHdr(hdr, 64, 32, "160, 64, 8, 131");
    ASSERT_TRUE(c.start());
    c.loadEnvironment(hdr);
    ASSERT_TRUE(c.studio->waitForLine("HDRI LOADED source=" + hdr.string(), std::chrono::seconds(120)));
    const fs::path document = c.folder / "warm.halcyte", saved = c.folder / "warm.pstudio";
    c.s.result({"studio", "save", document.string()});
    ASSERT_TRUE(test_support::extractSettingsProject(document, saved));
    EXPECT_EQ(storage::loadStudioProject(saved).environmentFile, hdr.string());
    EXPECT_TRUE(c.quit());

    fs::copy_file(saved, c.folder / "cubes.pstudio", fs::copy_options::overwrite_existing);
    ASSERT_TRUE(c.start());
    EXPECT_TRUE(c.studio->waitForLine("HDRI LOADED source=" + hdr.string(), std::chrono::seconds(60)));
    for (const std::string& line : c.studio->lines()) EXPECT_FALSE(line.starts_with("HDRI PREPARE START ")) << line;
    EXPECT_TRUE(c.quit());
}

// Quitting while a large HDR converts ends the converter with the studio.
TEST(StudioEnvironmentProcess, QuittingMidConversionLeavesNoConverter) {
    CubesStudio c;
    const fs::path hdr = c.folder / "large sky.hdr";
    writeFlatHdr(hdr, 8192, 4096, "160, 16, 8, 131");
    ASSERT_TRUE(c.start());
    c.loadEnvironment(hdr);
    ASSERT_TRUE(c.studio->waitForLine("HDRI PREPARE START ", std::chrono::seconds(30)));
    // The converters of this file: processes whose command line names it.
    auto converters = [&] {
        int n = 0;
        for (const fs::directory_entry& e : fs::directory_iterator("/proc")) {
            std::ifstream in(e.path() / "cmdline", std::ios::binary);
            const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            n += cmdline.find("prepare_environment.py") != std::string::npos && cmdline.find(hdr.string()) != std::string::npos;
        }
        return n;
    };
    EXPECT_EQ(converters(), 1);
    ASSERT_FALSE(c.studio->waitForLine("HDRI PREPARE OK ", std::chrono::milliseconds(1))) << "the conversion ended too soon";
    EXPECT_TRUE(c.quit());
    for (int i = 0; i < 100 && converters() > 0; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(converters(), 0);
}

// A 3ds Max host linked to the cubes while the project keeps the sun and sky in the studio
// (tests/peers/live_host.py): its sun and sky changes are kept aside, "From 3ds Max" in the
// Environment menu applies the three of them; the Objects tab's banner detaches the tab, the
// host's visibility changes wait, and Re-attach hands them to the session as one change.
TEST(StudioEnvironmentProcess, HostChangesKeptAsideFollowedAgainAndAnObjectsTabDetached) {
    CubesStudio c;
    const std::string project = (c.folder / "cubes.pstudio").string();
    const std::string edited = peers::python(
        "import json, sys; p = sys.argv[1]; d = json.load(open(p)); d['environmentSource'] = 'halcyte'; "
        "json.dump(d, open(p, 'w')); print('written')",
        {project});
    ASSERT_NE(edited.find("written"), std::string::npos) << edited;
    std::ofstream(c.folder / "host-environment.json")
        << R"({"format":"HalcyteHostEnvironment","version":1,"host":"3dsmax","sun":true,"sky":true})";
    const std::uint16_t port = test_support::freeLoopbackPort();
    c.extraArgs = {"--live-port=" + std::to_string(port)};
    ASSERT_TRUE(c.start());
    ASSERT_TRUE(c.studio->waitForLine("ENVIRONMENT SOURCE host=3dsmax sun=1 sky=1 choice=halcyte owner=halcyte"));

    test_support::ProcessOptions hostOptions;
    test_support::LiveProcess host(peers::resolve("python3"),
                                   {std::string(HALCYTE_SOURCE_DIR) + "/tests/peers/live_host.py", std::to_string(port),
                                    "environment", "3", "hold"},
                                   hostOptions);
    ASSERT_TRUE(host.waitForLine("KEPT 3", std::chrono::seconds(90)));
    ASSERT_TRUE(c.studio->waitForLine("LIVE LOCK buffered environment delta count=3 (environment set in Halcyte)"));
    // The texts a status line showed since line `from` of the log.
    auto waitForStatus = [&](const std::string& text) {
        for (std::size_t from = 0;;) {
            const std::optional<std::size_t> at = c.studio->waitForLineFrom(from, "STATUS MESSAGE ", std::chrono::seconds(30));
            if (!at) return false;
            if (c.studio->lines()[*at].find(text) != std::string::npos) return true;
            from = *at + 1;
        }
    };
    auto environmentState = [&] {
        EXPECT_EQ(c.s.raw("window.post", "{\"command\":4912}"), "{\"ok\":true,\"result\":{\"posted\":true}}\n");
        const std::optional<std::string> line = c.studio->waitForLine("ENVIRONMENT STATE ");
        return line.value_or("");
    };
    // The status bar takes the link up on its own beat: the state is asked until it shows it
    // and the Sky section holds the note and the Environment button.
    auto shown = [](const std::string& state) {
        return state.find(" linked=1 ") != std::string::npos && state.find(" choice_shown=1 ") != std::string::npos;
    };
    std::string kept = environmentState();
    for (int i = 0; i < 100 && !shown(kept); ++i) {
        std::this_thread::sleep_for(100ms);
        kept = environmentState();
    }
    EXPECT_TRUE(kept.starts_with("ENVIRONMENT STATE known=1 sun=1 sky=1 choice=halcyte owner=halcyte linked=1 locked=0 "
                                 "sky_enabled=1 choice_shown=1 kept_aside=3 "))
        << kept;

    // "Sky" opens with the note and the Environment button at its head; the button's menu
    // offers "From 3ds Max" first.
    c.click(c.panelX + 100, c.skyTop() + 21);
    ASSERT_TRUE(c.openMenu(c.panelX + 100, c.skyTop() + 32 + kHostNote + 16));
    c.s.x.run("import", {"-window", "root", (fs::path(HALCYTE_TEST_BINARY_DIR) / "environment-live-menu.png").string()});
    c.s.x.run("xdotool", {"key", "Home", "Return"});
    EXPECT_TRUE(waitForStatus("Environment from 3ds Max: its sun and sky show here and follow its changes "
                              "(3 change(s) applied)."));
    const std::string following = environmentState();
    EXPECT_TRUE(following.starts_with("ENVIRONMENT STATE known=1 sun=1 sky=1 choice=host owner=host linked=1 locked=1 "
                                      "sky_enabled=0 choice_shown=1 kept_aside=0 sunAzimuth=102 "))
        << following;

    // The Objects tab (the third tab from the right edge's left) shows its banner; its
    // Detach button is the left half of the banner's second row.
    c.click(c.panelX + 174, c.g.top + 87);
    const int detachX = c.panelX + 6 + 78, detachY = c.g.top + 174 + 44 + 14;
    c.click(detachX, detachY);
    EXPECT_TRUE(waitForStatus("Live Link: objects detached. 3ds Max changes are buffered until Re-attach."));
    host.writeInput("next\n");
    ASSERT_TRUE(host.waitForLine("SENT 1"));
    EXPECT_TRUE(c.studio->waitForLine("LIVE LOCK buffered visibility count=1"));
    host.writeInput("next\n");
    ASSERT_TRUE(host.waitForLine("SENT 2"));
    EXPECT_TRUE(c.studio->waitForLine("LIVE LOCK buffered visibility count=3"));
    c.click(detachX, detachY);
    EXPECT_TRUE(waitForStatus("Live Link: objects re-attached; 3 buffered 3ds Max change(s) are applied."));
    EXPECT_TRUE(c.studio->waitForLine("LIVE REATTACH materials=0 assign=0 lights=0 visibility=2"));

    // The Lights and Materials tabs show their banners: the note's orange frame runs along the
    // top of the panel's content, 3 pixels into the note.
    const fs::path shot = fs::path(HALCYTE_TEST_BINARY_DIR) / "environment-live-banner.png";
    auto frameShown = [&] {
        for (int i = 0; i < 20; ++i) {
            c.s.x.run("import", {"-window", "root", shot.string()});
            const std::string rgb = peers::python(
                "import sys\nfrom PIL import Image\nprint(*Image.open(sys.argv[1]).convert('RGB').getpixel((int(sys.argv[2]), int(sys.argv[3]))))\n",
                {shot.string(), std::to_string(c.panelX + 100), std::to_string(c.g.top + 174 + 3)});
            if (rgb.starts_with("232 125 13")) return true;
            std::this_thread::sleep_for(250ms);
        }
        return false;
    };
    for (const int tabX : {86 + 28, 206 + 35}) {
        c.click(c.panelX + tabX, c.g.top + 87);
        EXPECT_TRUE(frameShown()) << tabX;
    }
    // The material editor starts under the banner (78 pixels): its first header's white title
    // shows in the rows below it, neither hidden by the banner nor hiding it.
    const std::string title = peers::python(
        "import sys, numpy\nfrom PIL import Image\nx, y = int(sys.argv[2]), int(sys.argv[3])\n"
        "i = numpy.asarray(Image.open(sys.argv[1]).convert('RGB'), dtype=int)[y:y + 24, x:x + 70]\n"
        "print(int((i.min(axis=2) > 200).sum()))\n",
        {shot.string(), std::to_string(c.panelX + 10), std::to_string(c.g.top + 174 + 78 + 4)});
    EXPECT_GT(std::stoi(title), 20) << title;
    host.closeInput();
    EXPECT_TRUE(host.waitForLine("OK environment"));
    EXPECT_TRUE(c.quit());
}

// An installation of its own whose environment converter is a fake that fails as the
// source's first word says: the studio and the build's other folders linked in, the
// converter beside the shipped interpreter replaced. Each failure's last words show in the
// status line: the last line, the converter's name when it said nothing, the last 65,536
// bytes of a flood.
TEST(StudioEnvironmentProcess, AFailingConverterShowsItsLastWords) {
    const fs::path build = fs::path(test_support::halcyteBinary()).parent_path().parent_path();
    const fs::path root = test_support::freshFolder("environment-fake-install");
    for (const fs::directory_entry& e : fs::directory_iterator(build))
        if (e.path().filename() != "bin" && e.path().filename() != "app") fs::create_directory_symlink(e.path(), root / e.path().filename());
    fs::create_directories(root / "bin");
    for (const fs::directory_entry& e : fs::directory_iterator(build / "bin")) {
        // The program by a link of its own name: it finds its installation through its own path.
        if (e.path().filename() == "halcyte") fs::create_hard_link(e.path(), root / "bin/halcyte");
        else fs::create_symlink(e.path(), root / "bin" / e.path().filename());
    }
    fs::create_directories(root / "app/kel4096");
    std::ofstream(root / "app/kel4096/prepare_environment.py")
        << "import sys\nmode = open(sys.argv[1]).read().split()[0]\n"
           "if mode == 'two':\n    print('first line'); print('second line'); sys.exit(2)\n"
           "if mode == 'silent':\n    sys.exit(3)\n"
           "sys.stdout.write(''.join(chr(97 + i % 26) for i in range(102400))); sys.exit(1)\n";
    std::string flood;
    for (int i = 0; i < 102400; ++i) flood += static_cast<char>('a' + i % 26);
    CubesStudio c;
    c.program = (root / "bin/halcyte").string();
    ASSERT_TRUE(c.start());
    // "Sky" opens; "Load environment..." is the first row under "Environment mode".
    c.click(c.panelX + 100, c.skyTop() + 21);
    const int loadY = c.skyTop() + 32 + 32 + 16;
    struct Case {
        const char* word;
        std::string shown;
    };
    std::set<std::size_t> seen;  // the status lines already matched
    for (const Case& k : {Case{"two", "second line"}, Case{"silent", "prepare_environment.py failed"},
                          Case{"flood", flood.substr(flood.size() - 65536)}}) {
        SCOPED_TRACE(k.word);
        const fs::path source = c.folder / (std::string(k.word) + ".hdr");
        std::ofstream(source) << k.word;
        std::ofstream(c.s.answerFile) << source.string() << "\n";
        c.click(c.panelX + 100, loadY);
        ASSERT_TRUE(c.studio->waitForLine("HDRI PREPARE FAILED source=" + source.string(), std::chrono::seconds(60)));
        const std::string failed = "STATUS MESSAGE text=" + log_stream::escapeValue("Environment could not be loaded: ");
        std::optional<std::size_t> at;
        for (std::size_t from = 0; (at = c.studio->waitForLineFrom(from, failed)) && seen.contains(*at);) from = *at + 1;
        ASSERT_TRUE(at);
        seen.insert(*at);
        const std::string& status = c.studio->lines()[*at];
        EXPECT_EQ(status, "STATUS MESSAGE text=" + log_stream::escapeValue("Environment could not be loaded: " + k.shown))
            << status.substr(0, 200);
    }
    EXPECT_TRUE(c.quit());
}

// The cubes' folder holds the host's map (a blue sky converted beside the scene) and the
// project keeps the sun and sky in the studio. A red sky loaded in the studio takes the
// host's map off the screen; choosing "From 3ds Max" brings the host's map back.
TEST(StudioEnvironmentProcess, FromTheHostAfterAStudioHdriBringsTheHostsMapBack) {
    CubesStudio c;
    const std::string makeSky =
        "import sys\nw, h = 256, 128\nrow = bytes(int(v) for v in sys.argv[2].split(',')) * w\n"
        "open(sys.argv[1], 'wb').write(b'#?RADIANCE\\nFORMAT=32-bit_rle_rgbe\\n\\n-Y %d +X %d\\n' % (h, w) + row * h)\n";
    const fs::path blue = c.folder / "blue sky.hdr", red = c.folder / "red sky.hdr";
    peers::python(makeSky, {blue.string(), "8,16,160,131"});
    peers::python(makeSky, {red.string(), "160,16,8,131"});
    const std::string converted = peers::python(
        "import subprocess, sys\nr = subprocess.run([sys.executable, sys.argv[1], sys.argv[2], '--output', sys.argv[3]])\n"
        "print('converted' if r.returncode == 0 else 'failed')\n",
        {std::string(HALCYTE_SOURCE_DIR) + "/app/kel4096/prepare_environment.py", blue.string(), c.folder.string()});
    ASSERT_NE(converted.find("converted"), std::string::npos) << converted;
    ASSERT_TRUE(fs::exists(c.folder / "environment.bin"));
    const std::string project = (c.folder / "cubes.pstudio").string();
    peers::python("import json, sys; p = sys.argv[1]; d = json.load(open(p)); d['environmentSource'] = 'halcyte'; "
                  "json.dump(d, open(p, 'w'))",
                  {project});
    std::ofstream(c.folder / "host-environment.json")
        << R"({"format":"HalcyteHostEnvironment","version":1,"host":"3dsmax","sun":true,"sky":true})";
    const std::uint16_t port = test_support::freeLoopbackPort();
    c.extraArgs = {"--live-port=" + std::to_string(port)};
    ASSERT_TRUE(c.start());
    test_support::LiveProcess host(peers::resolve("python3"),
                                   {std::string(HALCYTE_SOURCE_DIR) + "/tests/peers/live_host.py", std::to_string(port),
                                    "environment", "0", "hold"},
                                   test_support::ProcessOptions{});
    ASSERT_TRUE(host.waitForLine("KEPT 0", std::chrono::seconds(90)));
    // The note and the Environment button show once the status bar has taken the link up.
    bool linked = false;
    for (int i = 0; i < 100 && !linked; ++i) {
        c.s.raw("window.post", "{\"command\":4912}");
        const std::optional<std::string> line = c.studio->waitForLine("ENVIRONMENT STATE ");
        linked = line && line->find(" linked=1 ") != std::string::npos && line->find(" choice_shown=1 ") != std::string::npos;
        if (!linked) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(linked);

    // "Sky" opens: the note (44), the Environment button and "Environment mode" (32 each),
    // then "Load environment...".
    c.click(c.panelX + 100, c.skyTop() + 21);
    std::ofstream(c.s.answerFile) << red.string() << "\n";
    c.click(c.panelX + 100, c.skyTop() + 32 + kHostNote + kHostChoice + 32 + 16);
    ASSERT_TRUE(c.studio->waitForLine("HDRI LOADED source=" + red.string(), std::chrono::seconds(120)));
    ASSERT_TRUE(c.openMenu(c.panelX + 100, c.skyTop() + 32 + kHostNote + 16));
    c.s.x.run("xdotool", {"key", "Home", "Return"});
    EXPECT_TRUE(c.studio->waitForLine("ENVIRONMENT SOURCE host map restored " + log_stream::escapeValue(c.folder.string()),
                                      std::chrono::seconds(30)));
    host.closeInput();
    EXPECT_TRUE(c.quit());
}
