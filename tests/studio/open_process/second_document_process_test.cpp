// A new user's evening in the real studio with the shipped converter installed: a project with
// its own cameras, timeline and size; a V-Ray export opened over it with File > Open; two jobs
// queued for the export, one edited and the other removed before Start queue; Ctrl+S; and the
// first project opened again, which asks where its own settings go; every menu of its Materials
// tab on a 1600 x 900 screen.

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include "open_install.h"
#include "studio_session.h"
#include "studio/session_process/window_geometry.h"
#include "support/live_process.h"
#include "support/visible_windows.h"

using namespace open_test;
using namespace std::chrono_literals;

namespace {

using json = nlohmann::ordered_json;

const fs::path kExportWriter = fs::path(HALCYTE_SOURCE_DIR) / "tests" / "support" / "vrscene_writer.py";

std::string documentText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::size_t lineCount(const fs::path& file) {
    const std::string text = documentText(file);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The sample room as a project of its own: two cameras, a camera path between them on the
// timeline, the sample's 960 x 540.
fs::path writeFirstProject(const fs::path& folder) {
    test_support::copySceneFiles(kSampleFolder, folder, [](const fs::path& file) { return file.extension() != ".pstudio"; });
    json project = json::parse(documentText(kSampleFolder / "interior.pstudio"));
    auto view = [](double azimuth) {
        return json{{"azimuth", azimuth}, {"elevation", 0.12}, {"distance", 3.0}, {"roll", 0}, {"focus", {3.0, -1.8, 1.1}}};
    };
    project["cameras"] = {{{"name", "Hall"}, {"view", view(0.35)}, {"fieldOfView", 65}},
                          {{"name", "Porch"}, {"view", view(1.2)}, {"fieldOfView", 65}}};
    project["animation"] = {{"format", "K4PentraxTimeline"}, {"version", 1}, {"fps", 30.0}, {"startFrame", 0},
                            {"endFrame", 150}, {"cameraMode", "orbit"}, {"channels", json::object()}, {"lights", json::array()},
                            {"camera", {{{"time", 0.0}, {"name", "Hall"}, {"interp", "smooth"}, {"fieldOfView", 65.0}, {"view", view(0.35)}},
                                        {{"time", 4.0}, {"name", "Porch"}, {"interp", "smooth"}, {"fieldOfView", 65.0}, {"view", view(1.2)}}}}};
    std::ofstream(folder / "First.pstudio") << project.dump(1);
    return folder / "First.pstudio";
}

// The project inside a saved settings document, as Python's zipfile and json read it.
json savedProject(const fs::path& document) {
    return json::parse(peers::python("import sys, zipfile\nprint(zipfile.ZipFile(sys.argv[1]).read('settings/project.pstudio').decode())\n",
                                     {document.string()}));
}

struct EveningStudio {
    studio_test::StudioSession session{"1600x900x24"};
    Install install = makeInstall("second-document-install");
    fs::path work = install.root / "work";
    fs::path calls = fs::path(session.home) / "zenity-calls.txt";
    std::unique_ptr<test_support::LiveProcess> studio;
    int left = 0, top = 0, width = 0, height = 0;  // the main window on the screen

    EveningStudio() {
        addShippedConverter(install);
        fs::create_directories(work);
        session.env["HALCYTE_SCENE_CACHE"] = (install.root / "cache").string();
        // The viewport's picture is not read: it rests after its first sample without a denoise
        // at rest, so the queue child's denoise does not share the machine with the viewport's.
        restViewportAfter(session.home, 1);
        ini_file::writeString(fs::path(session.home) / "config" / "halcyte" / "viewer.ini", "viewer", "idleDenoise", "0");
        // The file dialog notes how it was asked, a line a call, and answers the test's path.
        writeFakeProgram(fs::path(session.home) / "bin", "zenity",
                         "echo \"$*\" >> '" + calls.string() + "'\ncat '" + session.answerFile.string() + "'\n");
    }
    ~EveningStudio() {
        if (studio && ::kill(studio->pid(), 0) == 0) studio->finish(SIGKILL);
    }
    void start(const fs::path& project) {
        test_support::ProcessOptions options;
        options.setEnv = session.env;
        studio = std::make_unique<test_support::LiveProcess>(install.program().string(), std::vector<std::string>{project.string()},
                                                             options);
        session.pid = studio->pid();
    }
    std::optional<std::string> line(const std::string& prefix, std::chrono::seconds limit = 120s) {
        return studio->waitForLine(prefix, limit);
    }
    std::string main() { return visibleWindow(session, "^Halcyte"); }
    // The main window's title once it reads `expected`, else the last one read in ten seconds.
    std::string title(const std::string& expected) {
        std::string text;
        for (int i = 0; i < 100; ++i, std::this_thread::sleep_for(100ms)) {
            text.clear();
            session.x.run("xdotool", {"getwindowname", main()}, &text);
            if (!text.empty() && text.back() == '\n') text.pop_back();
            if (text == expected) break;
        }
        return text;
    }
    void key(const std::string& keys) { session.x.run("xdotool", {"key", "--window", main(), keys}); }
    void measure() {
        const studio_test::Geometry g = studio_test::geometryOf(session.x, main());
        left = g.left, top = g.top, width = g.width, height = g.height;
    }
    void click(int x, int y) {
        session.x.run("xdotool", {"mousemove", std::to_string(left + x), std::to_string(top + y), "click", "1"});
    }
    // Types into a field of the render workspace's right column (663 wide) at its x offset and y.
    void typeRight(int x, int y, const std::string& text) {
        click(width - 663 + x, y);
        session.x.run("xdotool", {"key", "ctrl+a", "BackSpace"});
        session.x.run("xdotool", {"type", "--delay", "5", text});
    }
    void typeSamples(const std::string& samples) { typeRight(16 + 154 + 20, 192 + 12, samples); }
    void typeOutput(const fs::path& file) { typeRight(16 + 100, 352 + 12, file.string()); }
    void queueRow(int row) { click(12 + 60, 152 + 30 + 60 * row); }
    // The popup menus shown now (visible windows without a name), each as "x,y,w,h".
    std::vector<std::string> popups() {
        std::vector<std::string> shown;
        std::istringstream ids(test_support::visibleUnnamedWindowIds(session.x));
        for (std::string id; ids >> id;) {
            const studio_test::Geometry p = studio_test::geometryOf(session.x, id);
            shown.push_back(std::to_string(p.left) + "," + std::to_string(p.top) + "," + std::to_string(p.width) + "," +
                            std::to_string(p.height));
        }
        return shown;
    }
    std::vector<std::string> beforeMenus;  // the unnamed windows shown before any menu
    // Waits until `count` popups show besides `beforeMenus`; their places then, else empty.
    std::vector<std::string> popupsWhenShown(std::size_t count) {
        for (int i = 0; i < 200; ++i, std::this_thread::sleep_for(50ms)) {
            std::vector<std::string> shown;
            for (const std::string& p : popups())
                if (std::find(beforeMenus.begin(), beforeMenus.end(), p) == beforeMenus.end()) shown.push_back(p);
            if (shown.size() >= count) return shown;
        }
        return {};
    }
    void closeMenus() {
        for (int i = 0; i < 200 && popups().size() > beforeMenus.size(); ++i) std::this_thread::sleep_for(50ms);
    }
};

// True when every popup lies inside a screen of `w` x `h`.
bool onScreen(const std::vector<std::string>& popups, int w, int h) {
    for (const std::string& p : popups) {
        int x = 0, y = 0, pw = 0, ph = 0;
        if (std::sscanf(p.c_str(), "%d,%d,%d,%d", &x, &y, &pw, &ph) != 4 || x < 0 || y < 0 || x + pw > w || y + ph > h) return false;
    }
    return true;
}

}  // namespace

TEST(SecondDocumentProcess, AnExportOpenedOverAProjectKeepsNothingOfItAndItsQueueAndSettingsAreItsOwn) {
    EveningStudio s;
    ASSERT_TRUE(s.session.x.running());
    // The view rests again after each document opens and each resize of the render workspace:
    // each rest's one sample is traced at a quarter of the view's size.
    s.session.env["HALCYTE_INTERACTIVE_RESOLUTION"] = "viewport-25";
    const fs::path first = writeFirstProject(s.work / "first");
    const fs::path room = s.work / "room.json", house = s.work / "house.vrscene";
    auto writer = [](const std::vector<std::string>& args) {
        std::vector<std::string> argv{"-B", kExportWriter.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        const test_support::ProcessResult r = test_support::runProcess(peers::resolve("python3"), argv);
        return r.exitCode == 0 ? std::string() : r.err;
    };
    ASSERT_EQ(writer({"room", room.string()}), "");
    // The export's own output size, unlike the project's; small, since the queue job below
    // renders and denoises a picture of it that the test reads only for its size.
    json description = json::parse(documentText(room));
    description["width"] = 320;
    description["height"] = 180;
    std::ofstream(room) << description.dump();
    ASSERT_EQ(writer({"write", room.string(), house.string()}), "");

    // The project: its cameras, its size, its folder's name on the window.
    s.start(first);
    ASSERT_TRUE(s.line("FIRST FRAME scene=" + (first.parent_path() / "scene.pgr").string()));
    EXPECT_EQ(s.title("Halcyte \xE2\x80\x94 first"), "Halcyte \xE2\x80\x94 first");
    json state = s.session.result({"studio", "state"});
    EXPECT_EQ(state["cameras"].dump(), R"(["Hall","Porch"])");
    EXPECT_EQ(state["output"]["width"], 960);

    // The export over it, through File > Open: the export's name, camera and size, and no
    // timeline of the project's cameras.
    ASSERT_TRUE(openThroughDialog(s.session, house));
    const auto opened = s.line("OPEN VRSCENE OK code=0 ");
    ASSERT_TRUE(opened);
    const fs::path prepared = fs::path(opened->substr(opened->find(" project=") + 9)).parent_path();
    ASSERT_TRUE(s.line("FIRST FRAME scene=" + (prepared / "scene.pgr").string()));
    EXPECT_EQ(s.title("Halcyte \xE2\x80\x94 house"), "Halcyte \xE2\x80\x94 house") << "named by the export, not by its cache folder";
    state = s.session.result({"studio", "state"});
    EXPECT_EQ(state["cameras"].dump(), R"(["[Home] Original Camera"])");
    EXPECT_EQ(state["output"]["width"], 320);
    EXPECT_EQ(state["output"]["height"], 180);

    // Two jobs of the current view; the first edited (8 samples, its own file) and applied, the
    // second removed; Start queue renders the first alone, with the edit.
    s.measure();
    s.key("ctrl+r");
    ASSERT_TRUE(s.line("RENDER WORKSPACE shown", 30s));
    const fs::path out = s.work / "out";
    fs::create_directories(out);
    s.typeSamples("16");
    s.typeOutput(out / "job.png");
    s.click(12 + 70, 116 + 14);
    ASSERT_TRUE(s.line("RENDER QUEUE PANEL header=Render queue  (1 of 1 enabled)", 30s));
    s.click(12 + 70, 116 + 14);
    ASSERT_TRUE(s.line("RENDER QUEUE PANEL header=Render queue  (2 of 2 enabled)", 30s));
    s.queueRow(0);
    ASSERT_TRUE(s.line("RENDER QUEUE SELECT row=0 ", 30s));
    s.typeSamples("8");
    s.typeOutput(out / "edited.png");
    s.click(s.width - 663 + 16 + 200, 510 + 15);
    ASSERT_TRUE(s.line("RENDER QUEUE EDIT jobs=2", 30s));
    s.queueRow(1);
    ASSERT_TRUE(s.line("RENDER QUEUE SELECT row=1 ", 30s));
    s.click(12 + 100, s.height - 70 + 14);
    ASSERT_TRUE(s.line("RENDER QUEUE EDIT jobs=1", 30s));
    s.click((s.width - 76) / 2 - 104 + 48, 38 + 12);
    const auto job = s.line("RENDER JOB START ", 120s);
    ASSERT_TRUE(job);
    EXPECT_NE(job->find("\"" + (out / "edited.png").string() + "\" \"8\" "), std::string::npos) << *job;
    ASSERT_TRUE(s.line("RENDER QUEUE SUMMARY saved=1 failed=0 ", 300s));
    EXPECT_EQ(peers::python("import sys\nfrom PIL import Image\nprint('%dx%d' % Image.open(sys.argv[1]).size)",
                            {(out / "edited.png").string()}),
              "320x180\n");
    EXPECT_FALSE(fs::exists(out / "job.png"));
    EXPECT_FALSE(fs::exists(out / "job-1.png"));

    // Ctrl+S: the dialog offers the export's name; the settings read back are the export's.
    s.key("ctrl+r");
    const fs::path saved = s.work / "house.halcyte";
    std::ofstream(s.session.answerFile) << saved.string() << "\n";
    s.key("ctrl+s");
    ASSERT_TRUE(s.line("STATUS MESSAGE text=Settings saved: house.halcyte", 60s));
    EXPECT_NE(documentText(s.calls).find("/house.halcyte "), std::string::npos) << documentText(s.calls);
    const json project = savedProject(saved);
    EXPECT_EQ(project["width"], 320);
    EXPECT_EQ(project["height"], 180);
    ASSERT_EQ(project["renderQueue"].size(), 1u) << project["renderQueue"].dump();
    EXPECT_EQ(project["renderQueue"][0]["samples"], 8);
    EXPECT_EQ(fs::path(project["renderQueue"][0]["output"].get<std::string>()).filename(), "edited.png");
    ASSERT_EQ(project["cameras"].size(), 1u);
    EXPECT_EQ(project["cameras"][0]["name"], "[Home] Original Camera");
    EXPECT_TRUE(!project.contains("animation") || project["animation"].value("camera", json::array()).empty()) << project["animation"].dump();

    // The first project again: its own name on the window, and Ctrl+S asks where its settings
    // go instead of writing them over the export's.
    const std::string house_bytes = documentText(saved);
    std::ofstream(s.session.answerFile) << first.string() << "\n";
    s.key("ctrl+o");
    ASSERT_TRUE(s.line("FIRST FRAME scene=" + (first.parent_path() / "scene.pgr").string()));
    EXPECT_EQ(s.title("Halcyte \xE2\x80\x94 first"), "Halcyte \xE2\x80\x94 first");
    const std::size_t asked = lineCount(s.calls);
    const fs::path firstSaved = s.work / "first.halcyte";
    std::ofstream(s.session.answerFile) << firstSaved.string() << "\n";
    s.key("ctrl+s");
    ASSERT_TRUE(s.line("STATUS MESSAGE text=Settings saved: first.halcyte", 60s));
    EXPECT_EQ(lineCount(s.calls), asked + 1) << "Save settings asks for the new scene's file";
    EXPECT_TRUE(fs::exists(firstSaved));
    EXPECT_EQ(documentText(saved), house_bytes) << "the export's settings stay as they were saved";

    // Every menu of the Materials tab on the 1600 x 900 screen opens whole on it: the lister's
    // view, New (and each of its preset submenus), Library and Filter menus.
    const std::string screen = "1600x900";
    s.measure();
    s.click(s.width - 91, 87);
    s.click(s.width - 260, 382);
    s.beforeMenus = s.popups();
    struct Menu {
        const char* name;
        int fromRight, y;
    };
    for (const Menu& m : {Menu{"view", 46, 410}, Menu{"new", 288, 441}, Menu{"library", 141, 441}, Menu{"filter", 70, 441}}) {
        SCOPED_TRACE(m.name);
        s.click(s.width - m.fromRight, m.y);
        ASSERT_TRUE(s.line(std::string("MATERIAL LISTER MENU kind=") + m.name, 30s));
        const std::vector<std::string> shown = s.popupsWhenShown(1);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_TRUE(onScreen(shown, 1600, 900)) << shown[0] << " on " << screen;
        s.session.x.run("xdotool", {"key", "Escape"});
        s.closeMenus();
    }
    // New's eight preset submenus (Glass ... Other), each opened from the keyboard.
    for (int submenu = 1; submenu <= 8; ++submenu) {
        SCOPED_TRACE(submenu);
        s.click(s.width - 288, 441);
        ASSERT_TRUE(s.line("MATERIAL LISTER MENU kind=new", 30s));
        ASSERT_EQ(s.popupsWhenShown(1).size(), 1u);
        std::vector<std::string> keys{"key", "--delay", "40"};
        keys.insert(keys.end(), static_cast<std::size_t>(submenu), "Down");
        keys.push_back("Right");
        s.session.x.run("xdotool", keys);
        const std::vector<std::string> shown = s.popupsWhenShown(2);
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_TRUE(onScreen(shown, 1600, 900)) << shown[0] << " " << shown[1] << " on " << screen;
        s.session.x.run("xdotool", {"key", "--delay", "40", "Escape", "Escape"});
        s.closeMenus();
    }
    // An item of a submenu works: New > Other > Clay (neutral).
    s.click(s.width - 288, 441);
    ASSERT_TRUE(s.line("MATERIAL LISTER MENU kind=new", 30s));
    ASSERT_EQ(s.popupsWhenShown(1).size(), 1u);
    s.session.x.run("xdotool", {"key", "--delay", "60", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Right"});
    ASSERT_EQ(s.popupsWhenShown(2).size(), 2u);
    s.session.x.run("xdotool", {"key", "Return"});
    EXPECT_TRUE(s.line("MATERIAL CREATE name=Clay (neutral) ", 30s));

    ::kill(s.studio->pid(), SIGTERM);
    EXPECT_TRUE(s.line("EXIT END normal", 60s));
}
