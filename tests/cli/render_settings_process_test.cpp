// The Render settings tab as a user meets it: a real studio on the sample project under
// Xvfb, its rows clicked with xdotool, read back through the log, `halcyte cli studio
// lighting get`, viewer.ini through Python's configparser and screenshots; the toggles hold
// after a restart.
#include "studio_session.h"

#include "support/peer_tools.h"

#include <functional>
#include <sstream>
#include <thread>

namespace {

using namespace studio_test;

const fs::path kSample = fs::path(HALCYTE_TEST_BINARY_DIR) / ".." / ".." / "fixtures" / "interior";

// viewer.ini's [viewer] section as Python's configparser reads it (the file is UTF-16).
std::map<std::string, std::string> viewerIni(const std::string& home) {
    const std::string text = peers::python(
        "import configparser, sys\nc = configparser.ConfigParser()\nc.optionxform = str\n"
        "c.read(sys.argv[1], encoding='utf-16')\n"
        "[print(k + '=' + v) for k, v in (c['viewer'].items() if c.has_section('viewer') else [])]\n",
        {(fs::path(home) / "config" / "halcyte" / "viewer.ini").string()});
    std::map<std::string, std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (const std::size_t eq = line.find('='); eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    return out;
}

// The studio window's client origin on the screen.
std::pair<int, int> originOf(StudioSession& s) {
    std::string out;
    s.x.run("xdotool", {"getwindowgeometry", "--shell", s.window("Halcyte")}, &out);
    std::istringstream in(out);
    int px = 0, py = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("X=")) px = std::stoi(line.substr(2));
        if (line.starts_with("Y=")) py = std::stoi(line.substr(2));
    }
    return {px, py};
}

// Clicks a point of the client area and waits for `line` in the log after the click.
bool clickFor(StudioSession& s, int x, int y, const std::string& line) {
    const std::size_t from = s.logText().size();
    const auto [ox, oy] = originOf(s);
    s.x.run("xdotool", {"mousemove", std::to_string(ox + x), std::to_string(oy + y), "click", "1"});
    return s.waitForLog(line, 30s, from);
}

void launchWithProject(StudioSession& s, const fs::path& project) {
    const json launched = s.result({"studio", "launch", project.string(), "--log", s.log.string()});
    s.pid = launched.value("pid", 0);
    ASSERT_GT(s.pid, 0) << s.logText();
    const cli_test::CliRun waited = s.cli({"studio", "wait", "--frame", "--timeout", "120"});
    ASSERT_EQ(waited.exitCode, 0) << waited.out << waited.err << s.logText().substr(s.logText().size() > 3000 ? s.logText().size() - 3000 : 0);
}

// Row centres in client pixels at scale 1 with the Rendering section open (the frame
// generation rows are hidden: this machine offers no frame generation).
constexpr int kTabX = 275, kTabY = 87, kRowX = 150;
constexpr int kIdleDenoise = 345, kComposited = 441, kAutoTexture = 569, kLightCache = 705, kRenderingHeader = 121;
// With Rendering closed: the Quality preset button.
constexpr int kPresetButton = 335;

}  // namespace

TEST(RenderSettingsProcess, RowsWriteTheirKeysPresetsCycleAndTogglesHoldAfterARestart) {
    StudioSession s;
    ASSERT_TRUE(s.x.running());
    // The toggles start from the product's idle denoise; the view rests after one sample and
    // traces at a quarter of its size, as the test reads the rows, the log and viewer.ini, not
    // the view's picture (each preset and lighting change wakes it for a frame).
    keepEndlessViewport(s.home);
    restViewportAfter(s.home, 1);
    s.env["HALCYTE_INTERACTIVE_RESOLUTION"] = "viewport-25";
    const fs::path folder = fs::path(s.home) / "interior";
    fs::copy(kSample, folder, fs::copy_options::recursive);
    const fs::path project = folder / "interior.pstudio";
    launchWithProject(s, project);
    EXPECT_TRUE(s.waitForLog("PRESENT MODE composition")) << "composited unless viewer.ini says \"window\"";

    // The tab, then four toggles: each says what it did and writes its key.
    const auto [ox, oy] = originOf(s);
    s.x.run("xdotool", {"mousemove", std::to_string(ox + kTabX), std::to_string(oy + kTabY), "click", "1"});
    ASSERT_TRUE(clickFor(s, kRowX, kIdleDenoise, "STATUS MESSAGE text=Idle denoise off: ")) << s.logText();
    ASSERT_TRUE(clickFor(s, kRowX, kComposited, "STATUS MESSAGE text=Composited presentation off: "));
    ASSERT_TRUE(clickFor(s, kRowX, kAutoTexture, "STATUS MESSAGE text=Auto texture size off: "));
    ASSERT_TRUE(clickFor(s, kRowX, kLightCache, "STATUS MESSAGE text=Light cache on: "));
    std::map<std::string, std::string> ini = viewerIni(s.home);
    EXPECT_EQ(ini["idleDenoise"], "0");
    EXPECT_EQ(ini["presentMode"], "window");
    EXPECT_EQ(ini["autoTextureSize"], "0");
    EXPECT_EQ(ini["lightCache"], "1");
    const fs::path shot = fs::path(HALCYTE_TEST_BINARY_DIR) / "render-settings-tab.png";
    s.x.run("import", {"-window", "root", shot.string()});
    // The Final denoiser row's check box is drawn ticked in the accent colour.
    const std::uint32_t box = s.x.rootPixel(ox + 22, oy + 313);
    EXPECT_GT((box >> 16) & 0xFF, 0xC0u) << std::hex << box;
    EXPECT_LT(box & 0xFF, 0x60u) << std::hex << box;

    // The preset button cycles from Custom through the four presets and back to Low; the five
    // words follow, and typed values of Low name it with no preset command.
    s.x.run("xdotool", {"mousemove", std::to_string(ox + kRowX), std::to_string(oy + kRenderingHeader), "click", "1"});
    for (const char* name : {"Low", "Medium", "High", "Ultra", "Low"})
        ASSERT_TRUE(clickFor(s, kRowX, kPresetButton, std::string("STATUS MESSAGE text=Quality preset ") + name + ": total "))
            << name;
    json lighting = s.result({"studio", "lighting", "get"})["lighting"];
    EXPECT_EQ(lighting["pathDepth"], 2);
    EXPECT_EQ(lighting["diffuseBounces"], 1);
    EXPECT_EQ(lighting["reflectionBounces"], 1);
    EXPECT_EQ(lighting["refractionBounces"], 2);
    EXPECT_EQ(lighting["maxSecondaryIntensity"], 20);
    s.result({"studio", "lighting", "set", "pathDepth=6", "diffuseBounces=2", "reflectionBounces=2", "refractionBounces=8",
              "maxSecondaryIntensity=200"});
    s.result({"studio", "lighting", "set", "pathDepth=2", "diffuseBounces=1", "reflectionBounces=1", "refractionBounces=2",
              "maxSecondaryIntensity=20"});
    EXPECT_EQ(s.result({"studio", "lighting", "get"})["lighting"]["qualityPreset"], 1) << "typed Low values read as Low";
    EXPECT_EQ(s.logText().find("STATUS MESSAGE text=Quality preset Low", s.logText().rfind("CONTROL LIGHTING")), std::string::npos);

    // After a restart the toggles hold: each click turns them back and says so.
    s.result({"studio", "quit", "--discard", "--wait"});
    launchWithProject(s, project);
    EXPECT_TRUE(s.waitForLog("PRESENT MODE window")) << "the presentation the tab chose applies to the next scene";
    const auto [ox2, oy2] = originOf(s);
    s.x.run("xdotool", {"mousemove", std::to_string(ox2 + kTabX), std::to_string(oy2 + kTabY), "click", "1"});
    EXPECT_TRUE(clickFor(s, kRowX, kIdleDenoise, "STATUS MESSAGE text=Idle denoise on: "));
    EXPECT_TRUE(clickFor(s, kRowX, kComposited, "STATUS MESSAGE text=Composited presentation on: "));
    EXPECT_TRUE(clickFor(s, kRowX, kAutoTexture, "STATUS MESSAGE text=Auto texture size on: "));
    EXPECT_TRUE(clickFor(s, kRowX, kLightCache, "STATUS MESSAGE text=Light cache off: "));
    s.result({"studio", "quit", "--discard", "--wait"});
}

namespace {

// The project inside a saved settings document, as Python's json reads it.
json savedProject(const fs::path& document) {
    return json::parse(peers::python("import sys, zipfile, json\nz = zipfile.ZipFile(sys.argv[1])\n"
                                     "print(json.dumps(json.loads(z.read('settings/project.pstudio'))))\n",
                                     {document.string()}));
}

void keys(StudioSession& s, const std::vector<std::string>& names) {
    std::vector<std::string> words{"key", "--delay", "60"};
    words.insert(words.end(), names.begin(), names.end());
    s.x.run("xdotool", words);
}

// The count of the X server's visible top-level windows (a popup menu is one of its own).
std::size_t visibleWindows(StudioSession& s) {
    std::string out;
    s.x.run("xdotool", {"search", "--onlyvisible", "--maxdepth", "1", "--name", ""}, &out);
    return static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n'));
}
bool waitForWindows(StudioSession& s, std::size_t count) {
    for (int i = 0; i < 100; ++i, std::this_thread::sleep_for(50ms))
        if (visibleWindows(s) >= count) return true;
    return false;
}

void type(StudioSession& s, const std::string& text) { s.x.run("xdotool", {"type", "--delay", "60", text}); }

// With Rendering closed: the sample limit's value box.
constexpr int kSampleLimitY = 639, kValueX = 250;
// The section plane rows on the Camera tab's options panel (at y 105), below its clipping
// switches: reached with six wheel notches (288 pixels).
constexpr int kCameraTabX = 40, kOptionsTop = 105, kSectionNotches = 6;
constexpr int kSectionToggle = kOptionsTop + 560 - 288, kAxisRow = kSectionToggle + 32, kAxisX = 190, kFlipX = 265,
              kOffsetY = kAxisRow + 32;

// The Camera tab with its options panel scrolled down to the section plane rows.
void showSectionPlaneRows(StudioSession& s) {
    const auto [ox, oy] = originOf(s);
    s.x.run("xdotool", {"mousemove", std::to_string(ox + kCameraTabX), std::to_string(oy + kTabY), "click", "1"});
    s.x.run("xdotool", {"mousemove", std::to_string(ox + kRowX), std::to_string(oy + kOptionsTop + 200)});
    for (int i = 0; i < kSectionNotches; ++i) s.x.run("xdotool", {"click", "5"});
}

}  // namespace

TEST(RenderSettingsProcess, SampleLimitAndSectionPlaneReachTheViewportAndTheSavedProject) {
    StudioSession s;
    ASSERT_TRUE(s.x.running());
    // The view rests after one sample until the typed limit reaches it, which wakes it to trace
    // on to that limit (an endless view could pass the typed limit before it arrived). It traces
    // at a quarter of its size: what is read are its sample counts, the saved plane and the Flip
    // box; the pictures are kept for a look only.
    s.env["HALCYTE_INTERACTIVE_RESOLUTION"] = "viewport-25";
    // The section plane rows are found where the single resolution button leaves them.
    s.env["HALCYTE_RARAZEV_RESOLUTION_UI"] = "0";
    const fs::path folder = fs::path(s.home) / "interior";
    fs::copy(kSample, folder, fs::copy_options::recursive);
    // No view denoise: it starts as soon as the view is still and, on two cores, takes the
    // cores from the very samples the limit is waited for.
    setProjectKey(folder / "interior.pstudio", "viewportDenoiser", false);
    launchWithProject(s, folder / "interior.pstudio");
    const auto [ox, oy] = originOf(s);
    s.x.run("xdotool", {"mousemove", std::to_string(ox + kTabX), std::to_string(oy + kTabY), "click", "1"});
    s.x.run("xdotool", {"mousemove", std::to_string(ox + kRowX), std::to_string(oy + kRenderingHeader), "click", "1"});

    // Typing 6 into "Stop sampling after" stops the viewport at 6 samples and writes the key.
    std::size_t from = s.logText().size();
    s.x.run("xdotool", {"mousemove", std::to_string(ox + kValueX), std::to_string(oy + kSampleLimitY), "click", "1"});
    keys(s, {"ctrl+a"});
    type(s, "6");
    keys(s, {"Return"});
    EXPECT_TRUE(s.waitForLog("VIEWER IDLE samples=6 limit=6", 60s, from)) << s.logText().substr(from);
    EXPECT_EQ(viewerIni(s.home)["sampleLimit"], "6");

    // Switched on, the plane is placed at the view centre and pushed to the renderer, and the
    // view resting at its limit traces the cut up to the limit again.
    showSectionPlaneRows(s);
    std::size_t pushed = s.logText().size();
    ASSERT_TRUE(clickFor(s, 100, kSectionToggle, "SECTION PUSH present=1 enabled=1"));
    pushed = s.logText().find("SECTION PUSH present=1 enabled=1", pushed);
    EXPECT_TRUE(s.waitForLog("VIEWER IDLE samples=6 limit=6", 60s, pushed)) << s.logText().substr(pushed);
    // The picture of the cut at the limit.
    s.x.run("import", {"-window", "root", (fs::path(HALCYTE_TEST_BINARY_DIR) / "render-settings-section.png").string()});
    const fs::path placed = fs::path(s.home) / "placed.halcyte";
    s.result({"studio", "save", placed.string()});
    const json first = savedProject(placed)["sectionPlane"];
    ASSERT_TRUE(first.is_object()) << savedProject(placed).dump();

    // Axis Z (the third item), Flip and an offset of 2 typed into the row.
    const std::size_t windows = visibleWindows(s);
    from = s.logText().size();
    s.x.run("xdotool", {"mousemove", std::to_string(ox + kAxisX), std::to_string(oy + kAxisRow), "click", "1"});
    ASSERT_TRUE(waitForWindows(s, windows + 1)) << "the axis popup opens";
    keys(s, {"Down", "Down", "Down", "Return"});
    ASSERT_TRUE(s.waitForLog("SECTION PUSH present=1 enabled=1", 30s, from));
    ASSERT_TRUE(clickFor(s, kFlipX, kAxisRow, "SECTION PUSH present=1 enabled=1"));
    from = s.logText().size();
    s.x.run("xdotool", {"mousemove", std::to_string(ox + kValueX), std::to_string(oy + kOffsetY), "click", "1"});
    keys(s, {"ctrl+a"});
    type(s, "2");
    keys(s, {"Return"});
    ASSERT_TRUE(s.waitForLog("SECTION PUSH present=1 enabled=1", 30s, from));
    const fs::path moved = fs::path(s.home) / "moved.halcyte";
    s.result({"studio", "save", moved.string()});
    const json plane = savedProject(moved)["sectionPlane"];
    ASSERT_TRUE(plane.is_object());
    EXPECT_EQ(plane["normal"], json::parse("[0.0, 0.0, -1.0]")) << plane.dump();
    EXPECT_DOUBLE_EQ(plane["origin"][0].get<double>(), first["origin"][0].get<double>());
    EXPECT_DOUBLE_EQ(plane["origin"][1].get<double>(), first["origin"][1].get<double>());
    EXPECT_NEAR(plane["origin"][2].get<double>(), first["origin"][2].get<double>() - 2.0, 1e-6) << plane.dump();

    // The moved plane opens again as axis Z, flipped (the Flip box drawn ticked), at the same place.
    // The reopened view rests after one sample: what is read of it is the saved plane and the box.
    s.result({"studio", "quit", "--discard", "--wait"});
    restViewportAfter(s.home, 1);
    const fs::path reopened = fs::path(s.home) / "moved.pstudio";  // beside the document, as its scene path is
    peers::python("import sys, zipfile\nopen(sys.argv[2], 'wb').write(zipfile.ZipFile(sys.argv[1]).read('settings/project.pstudio'))\n",
                  {moved.string(), reopened.string()});
    launchWithProject(s, reopened);
    const auto [rx, ry] = originOf(s);
    showSectionPlaneRows(s);
    const fs::path again = fs::path(s.home) / "again.halcyte";
    s.result({"studio", "save", again.string()});  // the save answers after the clicks above were taken
    const json back = savedProject(again)["sectionPlane"];
    EXPECT_EQ(back["normal"], plane["normal"]) << back.dump();
    EXPECT_EQ(back["origin"], plane["origin"]);
    s.x.run("import", {"-window", "root", (fs::path(HALCYTE_TEST_BINARY_DIR) / "render-settings-section-reopened.png").string()});
    const std::uint32_t flip = s.x.rootPixel(rx + 247, ry + kAxisRow - 5);  // the box, beside its tick
    EXPECT_GT((flip >> 16) & 0xFF, 0xC0u) << std::hex << flip;
    EXPECT_LT(flip & 0xFF, 0x60u) << std::hex << flip;

    // Switched off it stays placed and saved, disabled.
    ASSERT_TRUE(clickFor(s, 100, kSectionToggle, "SECTION PUSH present=1 enabled=0"));
    const fs::path off = fs::path(s.home) / "off.halcyte";
    s.result({"studio", "save", off.string()});
    const json kept = savedProject(off)["sectionPlane"];
    ASSERT_TRUE(kept.is_object());
    EXPECT_EQ(kept.value("enabled", true), false) << kept.dump();
    EXPECT_EQ(kept["normal"], plane["normal"]);
    EXPECT_EQ(kept["origin"], plane["origin"]);
    s.result({"studio", "quit", "--discard", "--wait"});
}

namespace {

// The viewport bar at scale 1 in a 2000-pixel window (at 1600 the denoiser group after the
// view mode, CC, Guides, Region and Clay buttons has room for the Denoiser and Upscaling
// buttons only): the interactive resolution button and the Quality button after them.
constexpr int kBarWindowWidth = 2000, kBarY = 87, kResolutionX = 1221, kQualityX = 1304;

// Clicks a bar button, waits for its popup and picks the item `downs` rows down.
void pickFromBar(StudioSession& s, int x, int downs) {
    const auto [ox, oy] = originOf(s);
    const std::size_t windows = visibleWindows(s);
    s.x.run("xdotool", {"mousemove", std::to_string(ox + x), std::to_string(oy + kBarY), "click", "1"});
    ASSERT_TRUE(waitForWindows(s, windows + 1)) << "the popup opens";
    std::vector<std::string> names(static_cast<std::size_t>(downs), "Down");
    names.push_back("Return");
    keys(s, names);
}

}  // namespace

TEST(RenderSettingsProcess, TheBarsQualityAndResolutionMenusAndTheTabAtScaleTwo) {
    StudioSession s;
    ASSERT_TRUE(s.x.running());
    const fs::path folder = fs::path(s.home) / "interior";
    fs::copy(kSample, folder, fs::copy_options::recursive);
    launchWithProject(s, folder / "interior.pstudio");
    s.x.run("xdotool", {"windowsize", "--sync", s.window("Halcyte"), std::to_string(kBarWindowWidth), "900"});

    // The bar's Quality menu: the third item is High.
    std::size_t from = s.logText().size();
    pickFromBar(s, kQualityX, 3);
    ASSERT_TRUE(s.waitForLog("STATUS MESSAGE text=Quality preset High: total 6, GI 2, reflection 2, refraction 8 bounces, clamp 200", 30s,
                             from));
    EXPECT_EQ(s.result({"studio", "lighting", "get"})["lighting"]["qualityPreset"], 3);

    // "50% of the viewport size" from the resolution menu is saved with the project and taken
    // again when the project opens.
    from = s.logText().size();
    pickFromBar(s, kResolutionX, 5);
    ASSERT_TRUE(s.waitForLog("STATUS MESSAGE text=Interactive resolution: 50% of the viewport size", 30s, from));
    const fs::path saved = fs::path(s.home) / "half.halcyte";
    s.result({"studio", "save", saved.string()});
    EXPECT_EQ(savedProject(saved)["interactiveResolution"], "viewport-50");
    s.result({"studio", "quit", "--discard", "--wait"});
    fs::remove(fs::path(s.home) / "config" / "halcyte" / "viewer.ini");  // the project alone names the choice
    const fs::path reopened = fs::path(s.home) / "half.pstudio";  // beside the saved document, as its scene path is
    peers::python("import sys, zipfile\nopen(sys.argv[2], 'wb').write(zipfile.ZipFile(sys.argv[1]).read('settings/project.pstudio'))\n",
                  {saved.string(), reopened.string()});
    launchWithProject(s, reopened);
    EXPECT_TRUE(s.waitForLog("interactive_resolution=viewport-50", 60s)) << s.logText();
    s.result({"studio", "quit", "--discard", "--wait"});

    // The tab at scale 2.
    s.env["K4_UI_SCALE"] = "2";
    launchWithProject(s, folder / "interior.pstudio");
    const auto [ox, oy] = originOf(s);
    s.x.run("xdotool", {"mousemove", std::to_string(ox + 2 * kTabX), std::to_string(oy + 2 * kTabY), "click", "1"});
    EXPECT_TRUE(clickFor(s, 2 * kRowX, 2 * kIdleDenoise, "STATUS MESSAGE text=Idle denoise "));
    s.x.run("import", {"-window", "root", (fs::path(HALCYTE_TEST_BINARY_DIR) / "render-settings-tab-scale2.png").string()});
    s.result({"studio", "quit", "--discard", "--wait"});
}

namespace {

constexpr int kMaxTextureRow = 473, kBudgetRow = 505;

// Picks the item `downs` rows down in the popup of a row of the Rendering section.
void pickFromRow(StudioSession& s, int y, int downs) {
    const auto [ox, oy] = originOf(s);
    const std::size_t windows = visibleWindows(s);
    s.x.run("xdotool", {"mousemove", std::to_string(ox + kRowX), std::to_string(oy + y), "click", "1"});
    ASSERT_TRUE(waitForWindows(s, windows + 1)) << "the popup opens";
    std::vector<std::string> names(static_cast<std::size_t>(downs), "Down");
    names.push_back("Return");
    keys(s, names);
}

// Starts a render in a child (a size of its own), reads the child's command line from /proc
// while it runs, and cancels it.
std::string childArguments(StudioSession& s, const fs::path& output, const std::function<void()>& whileRunning = {}) {
    const std::size_t from = s.logText().size();
    s.result({"studio", "render", "start", "--output", output.string(), "--samples", "100000", "--width", "320", "--height", "180"});
    if (!s.waitForLog("RENDER JOB START pid=", 60s, from)) return "no child started";
    const std::string text = s.logText();
    const std::size_t at = text.find("RENDER JOB START pid=", from) + 21;
    const std::string pid = text.substr(at, text.find(' ', at) - at);
    // Right after the start line the child may still be in exec, where its command line reads
    // empty (or as the studio's own): read it again until it names the output.
    std::string args;
    for (int tries = 0; tries < 200 && args.find(output.string()) == std::string::npos; ++tries) {
        if (tries > 0) std::this_thread::sleep_for(50ms);
        args = cli_test::readFile(fs::path("/proc") / pid / "cmdline");
        std::replace(args.begin(), args.end(), '\0', ' ');
    }
    if (whileRunning) whileRunning();
    s.result({"studio", "render", "cancel"});
    s.waitForLog("CONTROL RENDER END ", 60s, from);
    return args;
}

}  // namespace

TEST(RenderSettingsProcess, TextureChoicesReachTheNextChildRenders) {
    StudioSession s;
    ASSERT_TRUE(s.x.running());
    keepEndlessViewport(s.home);  // the test reads the drawing view's status lines at its new size
    const fs::path folder = fs::path(s.home) / "interior";
    fs::copy(kSample, folder, fs::copy_options::recursive);
    launchWithProject(s, folder / "interior.pstudio");
    const auto [ox, oy] = originOf(s);
    s.x.run("xdotool", {"mousemove", std::to_string(ox + kTabX), std::to_string(oy + kTabY), "click", "1"});

    std::size_t from = s.logText().size();
    pickFromRow(s, kMaxTextureRow, 4);  // "1024"
    ASSERT_TRUE(s.waitForLog("STATUS MESSAGE text=Max texture resolution 1024 px (viewport and final render)", 30s, from));
    std::string args = childArguments(s, folder / "renders" / "a.png");
    EXPECT_NE(args.find(" --max-texture-size 1024 "), std::string::npos) << args;

    from = s.logText().size();
    pickFromRow(s, kBudgetRow, 8);  // "Off (load all mips)"
    ASSERT_TRUE(s.waitForLog("STATUS MESSAGE text=Texture VRAM budget Off (load all mips): texture streaming changes", 30s, from));
    args = childArguments(s, folder / "renders" / "b.png");
    EXPECT_NE(args.find(" --texture-streaming off "), std::string::npos) << args;
    EXPECT_EQ(args.find("--texture-budget"), std::string::npos) << args;

    from = s.logText().size();
    pickFromRow(s, kBudgetRow, 3);  // "2 GB"
    ASSERT_TRUE(s.waitForLog("STATUS MESSAGE text=Texture VRAM budget 2 GB: texture streaming changes", 30s, from));
    // "50% of the viewport size" chosen while this child runs: once it is canceled the viewport
    // traces at half size.
    std::size_t picked = 0;
    // The resolution button shows on a window wide enough for the whole bar; the window goes
    // back to its size before the viewport traces again.
    std::string geometry;
    s.x.run("xdotool", {"getwindowgeometry", "--shell", s.window("Halcyte")}, &geometry);
    std::string width = "0", height = "0";
    std::istringstream lines(geometry);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("WIDTH=")) width = line.substr(6);
        if (line.starts_with("HEIGHT=")) height = line.substr(7);
    }
    args = childArguments(s, folder / "renders" / "c.png", [&] {
        s.x.run("xdotool", {"windowsize", "--sync", s.window("Halcyte"), std::to_string(kBarWindowWidth), height});
        picked = s.logText().size();
        pickFromBar(s, kResolutionX, 5);
        ASSERT_TRUE(s.waitForLog("STATUS MESSAGE text=Interactive resolution: 50% of the viewport size", 30s, picked));
        s.x.run("xdotool", {"windowsize", "--sync", s.window("Halcyte"), width, height});
    });
    EXPECT_NE(args.find(" --texture-budget 2048 "), std::string::npos) << args;
    EXPECT_TRUE(s.waitForLog("render_size=457x257", 60s, picked));
    EXPECT_EQ(args.find("--texture-streaming"), std::string::npos) << args;
    std::map<std::string, std::string> ini = viewerIni(s.home);
    EXPECT_EQ(ini["maxTextureSize"], "1024");
    EXPECT_EQ(ini["textureStreaming"], "1");
    EXPECT_EQ(ini["textureBudgetMb"], "2048");
    s.result({"studio", "quit", "--discard", "--wait"});
}
