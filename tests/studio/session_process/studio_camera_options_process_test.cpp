// The Camera tab's current-camera options in the real studio on the sample room, driven by
// xdotool as a user meets them: the camera type menu, the exposure modes, clipping and motion
// blur, the host exposure switch; the client views import from the File menu; and the render
// history that studio renders leave beside the scene.
#include "studio_session.h"
#include "sample_project.h"

#include <fstream>
#include <future>
#include <sstream>

#include "platform/os/ini_file.h"
#include "storage/document_files.h"
#include "storage/project_file.h"
#include "support/peer_tools.h"
#include "support/visible_windows.h"

namespace {

using namespace studio_test;

// The options panel stands at (0, 105) of the window; its first section's controls start
// below a 32-pixel header, one below the other.
constexpr int kPanelTop = 105, kRows = 32;
constexpr int kType = kRows + 32 + 16, kExposure = kRows + 32 * 3 + 50 + 16;
// Below the fold: the clipping and motion blur rows, reached with four wheel notches (192).
constexpr int kScrolled = 192;
constexpr int kClipping = kExposure + 16 + 24 + 32 + 50 + 32 + 32 + 50 + 50 + 16 - kScrolled;
// The section plane's four rows (32 + 32 + 50 + 32) stand between the clipping switches and
// the motion blur row: four more notches bring that row into view.
constexpr int kSectionPlaneRows = 146;
constexpr int kProjectClipping = kClipping + 32, kMotion = kClipping + 64 + kSectionPlaneRows - kScrolled;

struct Studio {
    StudioSession s;
    int left = 0, top = 0;

    void launch(const fs::path& folder, const std::function<void(StudioProject&)>& edit = {}) {
        // These runs click rows where the single resolution button leaves them; the resolution
        // block has its own studio test.
        s.env.emplace("HALCYTE_RARAZEV_RESOLUTION_UI", "0");
        // The view traces at a quarter of its size: the tests read lighting, cameras, lines and
        // files, and each exposure, type or lens change traces the view anew.
        s.env.emplace("HALCYTE_INTERACTIVE_RESOLUTION", "viewport-25");
        StudioProject room = storage::loadStudioProject(fs::canonical(kSampleProject));
        room.scenePath = fs::canonical(kSampleProject.parent_path() / "scene.pgr");
        room.finalDenoiserOidn = false;
        if (edit) edit(room);
        const fs::path project = folder / "room.pstudio";
        storage::writeStudioProjectFile(project, room);
        const json launched = s.result({"studio", "launch", project.string(), "--log", s.log.string()});
        s.pid = launched.value("pid", 0);
        ASSERT_GT(s.pid, 0) << s.logText();
        ASSERT_EQ(s.result({"studio", "wait", "--frame", "--timeout", "600"})["sceneOpen"], true) << s.logText();
        std::string out;
        s.x.run("xdotool", {"getwindowgeometry", "--shell", s.window("Halcyte")}, &out);
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with("X=")) left = std::stoi(line.substr(2));
            if (line.starts_with("Y=")) top = std::stoi(line.substr(2));
        }
    }
    void click(int x, int y) {
        s.x.run("xdotool", {"mousemove", std::to_string(left + x), std::to_string(top + y), "click", "1"});
    }
    // A control of the panel at its y; `right` clicks a row's details button.
    void panel(int y, bool right = false) { click(right ? 300 : 100, kPanelTop + y); }
    // Opens the button's menu and picks its n-th choice from the top.
    std::size_t choose(int y, int n) {
        const std::size_t from = s.logText().size();
        std::vector<std::string> keys(static_cast<std::size_t>(n), "Down");
        keys.push_back("Return");
        EXPECT_TRUE(test_support::keysIntoMenu(s.x, [&] { panel(y); }, keys)) << "the menu opens";
        return from;
    }
    json lighting() { return s.result({"studio", "lighting", "get"})["lighting"]; }
    template <typename Pred>
    json lightingWhen(Pred pred) {
        json now = lighting();
        for (int i = 0; i < 100 && !pred(now); ++i, now = lighting()) std::this_thread::sleep_for(100ms);
        return now;
    }
    void scroll(int notches) {
        s.x.run("xdotool", {"mousemove", std::to_string(left + 100), std::to_string(top + kPanelTop + 200)});
        for (int i = 0; i < notches; ++i) s.x.run("xdotool", {"click", "5"});
    }
};

TEST(StudioCameraOptionsProcess, TypeMenuExposureModesClippingAndMotionBlur) {
    Studio st;
    ASSERT_TRUE(st.s.x.running());
    const fs::path folder = test_support::freshFolder("camera-options");
    st.launch(folder);
    if (HasFatalFailure()) return;
    StudioSession& s = st.s;

    // Exposure (before a card is active: its edits then stay the shared look): Value 1.5 → Physical → Value gives 1.5 back; None parks 0 and Value restores.
    s.result({"studio", "lighting", "set", "exposure=1.5"});
    st.choose(kExposure, 2);
    const json physical = st.lightingWhen([](const json& l) { return l["exposureMode"] == 1; });
    EXPECT_EQ(physical["exposureMode"], 1);
    EXPECT_NEAR(physical["exposure"].get<double>(), -3.813, 0.01) << "f/8, 1/125 s, ISO 100";
    st.choose(kExposure, 1);
    EXPECT_EQ(st.lightingWhen([](const json& l) { return l["exposure"] == 1.5; })["exposure"], 1.5);
    st.choose(kExposure, 3);
    EXPECT_EQ(st.lightingWhen([](const json& l) { return l["exposure"] == 0; })["exposure"], 0);
    st.choose(kExposure, 1);
    EXPECT_EQ(st.lightingWhen([](const json& l) { return l["exposure"] == 1.5; })["exposure"], 1.5);

    // Camera type ▸ "Cube 6x1 (V-Ray order)", then (with the panorama) "Stereo top-bottom".
    std::size_t from = st.choose(kType, 4);
    ASSERT_TRUE(s.waitForLog("STATUS MESSAGE text=Cube 6x1 (V-Ray): the viewport shows the panorama", 20s, from))
        << s.logText().substr(from);
    st.choose(kType, 10);
    // The stereo rows now stand under the type button; the size needs the active card.
    from = s.logText().size();
    s.result({"studio", "camera", "select", "0"});
    ASSERT_TRUE(s.waitForLog("CAMERA ACTIVATE", 20s, from));
    from = st.choose(kType, 11);
    ASSERT_TRUE(s.waitForLog(": output 6144 \xC3\x97 2048 (Cube 6x1 (V-Ray), Stereo top-bottom).", 20s, from))
        << s.logText().substr(from);
    const json cameras = s.result({"studio", "camera", "list"});
    EXPECT_NE(cameras.dump().find("6144"), std::string::npos) << cameras.dump();
    // Orthographic with no width of its own takes the width the view covers.
    st.choose(kType, 2);
    const json ortho = st.lightingWhen([](const json& l) { return l["cameraProjection"] == 1; });
    EXPECT_EQ(ortho["cameraProjection"], 1);
    EXPECT_GT(ortho["orthoWidth"].get<double>(), 0.01) << ortho.dump();
    st.choose(kType, 1);
    st.lightingWhen([](const json& l) { return l["cameraProjection"] == 0; });

    // Clipping on (near 0.5 the first time) shows its notice once; off and on restores it.
    st.scroll(4);
    from = s.logText().size();
    st.panel(kClipping);
    EXPECT_EQ(st.lightingWhen([](const json& l) { return l["clipNear"] == 0.5; })["clipNear"], 0.5);
    ASSERT_TRUE(s.waitForLog("STATUS MESSAGE text=Camera clipping (near 0.50 m) hides geometry outside the planes.", 20s, from));
    s.result({"studio", "lighting", "set", "clipNear=2", "clipFar=300"});
    st.panel(kClipping);
    EXPECT_EQ(st.lightingWhen([](const json& l) { return l["clipNear"] == 0; })["clipFar"], 0);
    st.panel(kClipping);
    const json restored = st.lightingWhen([](const json& l) { return l["clipNear"] == 2; });
    EXPECT_EQ(restored["clipNear"], 2);
    EXPECT_EQ(restored["clipFar"], 300);
    from = s.logText().size();
    st.panel(kProjectClipping);
    EXPECT_TRUE(s.waitForLog("CAMERA CLIPPING project=0 near=2 far=300", 20s, from)) << s.logText().substr(from);
    const std::string log = s.logText();
    EXPECT_EQ(log.find("Camera clipping (near 0.50 m)"), log.rfind("Camera clipping (near 0.50 m)")) << "once per change";

    // Motion blur (the clipping details closed again): on, logged with the shutter, saved.
    st.panel(kClipping, true);
    st.scroll(4);
    from = s.logText().size();
    st.panel(kMotion);
    EXPECT_TRUE(s.waitForLog("MOTION BLUR UI enabled=1 exposure=0.0166667", 20s, from)) << s.logText().substr(from);
    const fs::path saved = folder / "saved.halcyte";
    s.result({"studio", "save", saved.string()});
    const storage::OpenedSettingsFile opened = storage::readSettingsFile(saved, folder / "extracted");
    EXPECT_TRUE(opened.project.motionBlur.enabled);

    // Switched on, it shows its details: the "Exposure time" row right below, brought into view
    // with two more notches; its key diamond (the row is 313 wide from x 6, the cells 50 left
    // of its middle) keys the shutter time.
    st.scroll(2);
    from = s.logText().size();
    st.click(6 + 313 / 2 - 50 + 22, kPanelTop + kMotion + 32 - 96);
    EXPECT_TRUE(s.waitForLog("ANIMATION KEY set Exposure time t=0", 20s, from)) << s.logText().substr(from);
    EXPECT_TRUE(s.waitForLog("Key set: Exposure time at 0.00 s (Cameras track).", 20s, from));
}

TEST(StudioCameraOptionsProcess, HostExposureSwitchTakesTheHostCamerasExposure) {
    Studio st;
    ASSERT_TRUE(st.s.x.running());
    const fs::path folder = test_support::freshFolder("camera-options-host");
    st.launch(folder, [](StudioProject& p) {
        p.hostExposure.present = true;
        p.hostExposure.ev = 3.25f;
        p.hostExposure.source = "physical camera";
    });
    if (HasFatalFailure()) return;
    const std::size_t from = st.s.logText().size();
    st.panel(kExposure + 16 + 24 + 16);
    EXPECT_TRUE(st.s.waitForLog("EXPOSURE HOST SWITCH on=1 exposure=3.25 balance=0", 20s, from))
        << st.s.logText().substr(from);
    EXPECT_EQ(st.lighting()["exposure"], 3.25);
}

// A saved views file with `count` views named `name`.
std::string viewsFile(int count, const std::string& name, const std::string& format = "\"HalcyteViews\"") {
    std::string views;
    for (int i = 0; i < count; ++i)
        views += std::string(i ? "," : "") + "{\"name\":\"" + name +
                 "\",\"view\":{\"azimuth\":0.5,\"elevation\":0.1,\"distance\":3,\"roll\":0,\"focus\":[3,-1.8,1.1]},"
                 "\"fieldOfView\":50}";
    return "{\"format\":" + format + ",\"formatVersion\":1,\"views\":[" + views + "]}";
}

TEST(StudioCameraOptionsProcess, ClientViewsImportFromTheFileMenu) {
    Studio st;
    ASSERT_TRUE(st.s.x.running());
    const fs::path folder = test_support::freshFolder("camera-options-views");
    st.launch(folder);
    if (HasFatalFailure()) return;
    StudioSession& s = st.s;
    const std::string before = s.result({"studio", "camera", "list"}).dump();
    const std::string main = s.window("^Halcyte$");
    auto import = [&](const std::string& text, const std::string& name) {
        const fs::path file = folder / name;
        std::ofstream(file) << text;
        std::ofstream(s.answerFile) << file.string() << "\n";
        const std::size_t from = s.logText().size();
        // File ▸ "Import client views (.hviews)...": the last item but one.
        EXPECT_TRUE(test_support::keysIntoMenu(s.x, "alt+f", {"End", "Up", "Return"})) << "the File menu";
        return from;
    };

    // A refusal shows its sentence in a box and leaves the cameras as they were.
    std::size_t from = import(viewsFile(1, "Hall", "5"), "wrong.hviews");
    ASSERT_TRUE(s.waitForLog("IMPORT VIEWS failed: This is not a Halcyte saved views file", 20s, from))
        << s.logText().substr(from);
    // The box: a second window of the studio with the refusal's sentence.
    EXPECT_NE(takeMessageBox(s, main, "This is not a Halcyte saved views file"), "") << "the refusal's box";
    EXPECT_EQ(s.result({"studio", "camera", "list"}).dump(), before);

    // Two views named Hall, twice: Hall, Hall (2), then Hall (3), Hall (4) in "Client views".
    from = import(viewsFile(2, "Hall"), "client.hviews");
    ASSERT_TRUE(s.waitForLog("IMPORT VIEWS file=" + (folder / "client.hviews").string() + " added=2 cameras=3", 20s, from))
        << s.logText().substr(from);
    from = import(viewsFile(2, "Hall"), "again.hviews");
    ASSERT_TRUE(s.waitForLog(" added=2 cameras=5", 20s, from)) << s.logText().substr(from);
    const std::string list = s.result({"studio", "camera", "list"}).dump();
    for (const char* name : {"\"Hall\"", "\"Hall (2)\"", "\"Hall (3)\"", "\"Hall (4)\""})
        EXPECT_NE(list.find(name), std::string::npos) << name << " in " << list;
    EXPECT_TRUE(s.waitForLog("STATUS MESSAGE text=Added 2 client views to the cameras", 30s, from));
}

TEST(StudioCameraOptionsProcess, StudioRendersGoIntoTheRenderHistory) {
    Studio st;
    ASSERT_TRUE(st.s.x.running());
    const fs::path folder = test_support::freshFolder("camera-options-history");
    st.s.env["HALCYTE_HISTORY_DIR"] = (folder / "history").string();
    st.launch(folder);
    if (HasFatalFailure()) return;
    StudioSession& s = st.s;
    // Small pictures: the test reads the history's entries, copies and thumbnails, not what the
    // renders show (the first two are still wider than a thumbnail).
    for (const char* name : {"one.png", "two.png"})
        s.result({"studio", "render", "start", "--output", (folder / name).string(), "--width", "320", "--height", "180",
                  "--samples", "4", "--wait"});
    s.result({"studio", "render", "start", "--output", (folder / "three.exr").string(), "--width", "640", "--height",
              "360", "--samples", "4", "--wait"});
    ASSERT_TRUE(s.waitForLog("RENDER HISTORY added ", 60s));
    const json history = json::parse(cli_test::readFile(folder / "history" / "history.json"));
    ASSERT_EQ(history["entries"].size(), 3u) << history.dump() << s.logText();
    EXPECT_NE(history["entries"][0]["output"].get<std::string>().find("three.exr"), std::string::npos);
    EXPECT_NE(history["entries"][2]["output"].get<std::string>().find("one.png"), std::string::npos);
    std::vector<std::string> images;
    for (const json& e : history["entries"]) {
        EXPECT_EQ(e["camera"], "Current view");
        images.push_back((folder / "history" / e["image"].get<std::string>()).string());
        images.push_back((folder / "history" / e["thumbnail"].get<std::string>()).string());
    }
    // Pillow opens every copy; thumbnails are at most 192 wide.
    const std::string sizes = peers::python(
        "import sys\nfrom PIL import Image\nfor p in sys.argv[1:]:\n    i = Image.open(p); i.load(); print(i.size[0], i.mode)\n",
        images);
    std::istringstream in(sizes);
    int width = 0, n = 0;
    std::string mode;
    for (; in >> width >> mode; ++n) {
        EXPECT_EQ(mode, "RGB");
        if (n % 2 == 1) {
            EXPECT_LE(width, 192);
        }
    }
    EXPECT_EQ(n, 6) << sizes;
}

// Types a value into the numeric row whose top is at `y` of the panel.
void typeInto(Studio& st, int y, const std::string& value) {
    const std::size_t from = st.s.logText().size();
    st.click(220, kPanelTop + y + 14);
    st.s.waitForLog("NUMERIC ROW edit opened", 10s, from);
    st.s.x.run("xdotool", {"key", "ctrl+a"});
    st.s.x.run("xdotool", {"type", value});
    st.s.x.run("xdotool", {"key", "Return"});
}

TEST(StudioCameraOptionsProcess, FocalLengthEyeHeightAndTheSpeedButton) {
    Studio st;
    ASSERT_TRUE(st.s.x.running());
    const fs::path ini = fs::path(st.s.home) / "config" / "halcyte" / "viewer.ini";
    fs::create_directories(ini.parent_path());
    ASSERT_TRUE(ini_file::writeString(ini, "viewer", "walkEyeHeight", "5"));
    ASSERT_EQ(ini_file::readString(ini, "viewer", "walkEyeHeight", ""), "5");
    const fs::path folder = test_support::freshFolder("camera-options-rows");
    st.launch(folder);
    if (HasFatalFailure()) return;
    StudioSession& s = st.s;

    // Lens mode ▸ Focal length; the focal length row stands where the field of view was.
    st.choose(kType + 32, 2);
    constexpr int kLensRow = kRows + 32 * 3;
    typeInto(st, kLensRow, "10");
    EXPECT_EQ(st.lightingWhen([](const json& l) { return l["fieldOfView"] == 100; })["fieldOfView"], 100);
    typeInto(st, kLensRow, "200");
    EXPECT_EQ(st.lightingWhen([](const json& l) { return l["fieldOfView"] == 15; })["fieldOfView"], 15);
    // The refreshes so far recorded the eye height (shown as 3) without writing it.
    std::string keys;
    for (const std::string& key : ini_file::readKeys(ini, "viewer")) keys += key + " ";
    EXPECT_EQ(ini_file::readString(ini, "viewer", "walkEyeHeight", ""), "5") << keys;

    // Navigation (below the first section's 684 pixels and the closed Lens shift): its eye
    // height row, the panel scrolled to its end.
    constexpr int kFirst = 538 + kSectionPlaneRows;
    st.scroll(10);
    const int maxScroll = 32 + kFirst + 8 + 42 + 42 + 8 - 386;
    st.panel(32 + kFirst + 8 + 42 + 21 - maxScroll);
    st.scroll(10);
    const int open = 32 + kFirst + 8 + 42 + 32 + 50 + 32 * 5 + 50 + 8 - 386;
    typeInto(st, 32 + kFirst + 8 + 42 + 32 + 50 + 32 * 5 - open, "1.8");
    for (int i = 0; i < 100 && ini_file::readString(ini, "viewer", "walkEyeHeight", "") != "1.8"; ++i) {
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(ini_file::readString(ini, "viewer", "walkEyeHeight", ""), "1.8");

    // The speed button on the bar opens the navigation speed popup.
    st.click(1600 - 331 - 112 + 19, 87);
    std::string popup;
    for (int i = 0; i < 100 && (popup = s.window("Navigation speed")).empty(); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(popup.empty()) << "the navigation speed popup";
}

TEST(StudioCameraOptionsProcess, CameraLooksAppliedToEveryCameraAndSavedAsSceneStates) {
    Studio st;
    ASSERT_TRUE(st.s.x.running());
    const fs::path folder = test_support::freshFolder("camera-options-looks");
    st.launch(folder, [](StudioProject& p) {
        p.cameraEnvironments = true;
        CameraBookmark hall = camera("Hall"), kitchen = camera("Kitchen");
        hall.camera = kitchen.camera = p.camera;
        hall.group = kitchen.group = "Floor";
        LightingSettings look = p.lighting;
        look[lighting::word::sunElevation] = 70;
        hall.viewOverrides.environment = ViewLook{look, p.sunLocation};
        kitchen.viewOverrides.post = look;
        p.cameras = {hall, kitchen};
        CameraGroup floor;
        floor.name = "Floor";
        floor.viewOverrides.post = look;
        p.cameraGroups = {floor};
    });
    if (HasFatalFailure()) return;
    StudioSession& s = st.s;
    std::size_t from = s.logText().size();
    s.result({"studio", "camera", "select", "Hall"});
    ASSERT_TRUE(s.waitForLog("CAMERA ACTIVATE index=0 name=Hall", 20s, from)) << s.logText().substr(from);

    // The look button under the Environment tab's state row; its menu's selectable items:
    // Reset, (Save into, once bound), Save as new scene state, Apply to every camera, Remember.
    const int lookX = 1600 - 331 + 100, lookY = kPanelTop + 32 + 30 + 16;
    // Picks the item `offset` pixels below the menu window's top (the menu shows where it fits).
    auto lookMenu = [&](int offset) {
        const std::string before = test_support::visibleUnnamedWindowIds(s.x);
        const std::size_t at = s.logText().size();
        st.click(lookX, lookY);
        std::string menu;
        for (int i = 0; i < 200 && menu.empty(); ++i) {
            std::istringstream lines(test_support::visibleUnnamedWindowIds(s.x));
            for (std::string id; std::getline(lines, id);)
                if (before.find(id) == std::string::npos) menu = id;
            if (menu.empty()) std::this_thread::sleep_for(50ms);
        }
        EXPECT_FALSE(menu.empty()) << "the look menu opens";
        std::string out;
        s.x.run("xdotool", {"getwindowgeometry", "--shell", menu}, &out);
        int x = 0, y = 0;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with("X=")) x = std::stoi(line.substr(2));
            if (line.starts_with("Y=")) y = std::stoi(line.substr(2));
        }
        s.x.run("xdotool", {"mousemove", std::to_string(x + 60), std::to_string(y + offset), "click", "1"});
        return at;
    };
    // Rows below the menu's top: Reset 50, Save into 77, Save as 102, Apply to every camera 138.
    from = lookMenu(138);
    ASSERT_TRUE(s.waitForLog("VIEW ENVIRONMENT APPLY ALL cleared=3 state_cameras=0", 20s, from)) << s.logText().substr(from);
    EXPECT_EQ(st.lighting()["sunElevation"], 70) << "the look on screen stays, as the shared one";

    // Hall's own look again, saved as a new scene state, twice.
    s.result({"studio", "lighting", "set", "sunElevation=40"});
    from = lookMenu(102);
    ASSERT_TRUE(s.waitForLog("VIEW ENVIRONMENT SAVE AS STATE camera=Hall state=Hall environment", 20s, from))
        << s.logText().substr(from);
    s.result({"studio", "lighting", "set", "sunElevation=30"});
    from = lookMenu(102);
    ASSERT_TRUE(s.waitForLog("VIEW ENVIRONMENT SAVE AS STATE camera=Hall state=Hall environment 2", 20s, from))
        << s.logText().substr(from);
    const fs::path saved = folder / "looks.halcyte";
    s.result({"studio", "save", saved.string()});
    const StudioProject project = storage::readSettingsFile(saved, folder / "extracted").project;
    std::vector<std::string> names;
    for (const SceneState& state : project.sceneStates) names.push_back(state.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Hall environment", "Hall environment 2"}));
    ASSERT_FALSE(project.cameras.empty());
    EXPECT_EQ(project.cameras[0].lightingState, "Hall environment 2");
}

// A scene opened at the reference exposure whose host camera sends one: six seconds after the
// walk world the card offers the host's exposure once; "Match host camera" switches it on.
TEST(StudioCameraOptionsProcess, TheHostExposureHintCardMatchesTheHostCamera) {
    Studio st;
    ASSERT_TRUE(st.s.x.running());
    const fs::path folder = test_support::freshFolder("camera-options-hint");
    StudioProject room = storage::loadStudioProject(fs::canonical(kSampleProject));
    room.scenePath = fs::canonical(kSampleProject.parent_path() / "scene.pgr");
    room.finalDenoiserOidn = false;
    room.hostExposure.present = true;
    room.hostExposure.ev = 3.25f;
    room.hostExposure.source = "physical camera";
    const fs::path project = folder / "hint.pstudio";
    storage::writeStudioProjectFile(project, room);
    json text = json::parse(cli_test::readFile(project));
    text["startExposure"] = "reference";
    std::ofstream(project) << text.dump();
    StudioSession& s = st.s;
    s.env.emplace("HALCYTE_INTERACTIVE_RESOLUTION", "viewport-25");  // the card is read, not the view
    const json launched = s.result({"studio", "launch", project.string(), "--log", s.log.string()});
    s.pid = launched.value("pid", 0);
    ASSERT_GT(s.pid, 0);
    ASSERT_TRUE(s.waitForLog("EXPOSURE HOST HINT shown host_ev=3.25", 120s)) << s.logText();
    const fs::path ini = fs::path(s.home) / "config" / "halcyte" / "viewer.ini";
    EXPECT_EQ(ini_file::readString(ini, "viewer", "hostExposureHint", ""), "1");
    // The card's buttons stand at its bottom right: Match host camera, then Keep (172 each).
    // The card's window is named by its title and text.
    const std::string card = s.window("^Exposure: Halcyte reference");
    ASSERT_FALSE(card.empty());
    std::string out;
    s.x.run("xdotool", {"getwindowgeometry", "--shell", card}, &out);
    int x = 0, y = 0, width = 0, height = 0;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("X=")) x = std::stoi(line.substr(2));
        if (line.starts_with("Y=")) y = std::stoi(line.substr(2));
        if (line.starts_with("WIDTH=")) width = std::stoi(line.substr(6));
        if (line.starts_with("HEIGHT=")) height = std::stoi(line.substr(7));
    }
    const std::size_t from = s.logText().size();
    s.x.run("xdotool", {"mousemove", std::to_string(x + width - 18 - 172 - 8 - 86), std::to_string(y + height - 18 - 14),
                        "click", "1"});
    EXPECT_TRUE(s.waitForLog("EXPOSURE HOST SWITCH on=1 exposure=3.25 balance=0", 20s, from)) << s.logText().substr(from);
}

}  // namespace
