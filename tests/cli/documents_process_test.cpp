// Scene and settings documents in the real studio on a private X server: a scene document on
// the command line opens through the file cache and shows its first frame; settings saved
// with this scene apply with no box; the same document again reuses its unpacked copy and
// checks it in the background, warning once when the copy was damaged; the recent files are
// what Python's configparser reads in viewer.ini.
#include "studio_session.h"

#include "support/peer_tools.h"
#include "support/scene_document_writer.h"
#include "support/scene_writer.h"

#include "package/manifest.h"
#include "package/package_writer.h"
#include "storage/document_files.h"
#include "storage/project_file.h"

#include <csignal>
#include <fstream>
#include <functional>
#include <regex>

#include "app/process/log_stream.h"
#include "support/loopback_port.h"
#include <sstream>

namespace {

using namespace studio_test;

// The value of `key=` in a log line, up to the next space.
std::string field(const std::string& line, const std::string& key) {
    const std::size_t at = line.find(" " + key + "=");
    if (at == std::string::npos) return {};
    const std::size_t from = at + key.size() + 2;
    return line.substr(from, line.find(' ', from) - from);
}

// The last log line that starts with `prefix`, at or after byte `from` of the log.
std::string lastLine(const StudioSession& s, const std::string& prefix, std::size_t from = 0) {
    std::istringstream lines(s.logText().substr(std::min(from, s.logText().size())));
    std::string line, found;
    while (std::getline(lines, line))
        if (line.rfind(prefix, 0) == 0) found = line;
    return found;
}

fs::path cubeSceneFolder(const fs::path& folder) {
    scene_writer::writeScene(folder, scene_writer::makeCubeScene());
    return folder;
}

void launch(StudioSession& s, const fs::path& document) {
    const json launched = s.result({"studio", "launch", document.string(), "--log", s.log.string()});
    s.pid = launched.value("pid", 0);
    ASSERT_GT(s.pid, 0) << s.logText();
    ASSERT_EQ(s.result({"studio", "wait", "--frame", "--timeout", "120"})["sceneOpen"], true) << s.logText();
}

// The recentHalcyte1..8 values of the studio's viewer.ini as configparser reads them.
std::vector<std::string> recentFiles(const StudioSession& s) {
    const std::string out = peers::python(
        "import configparser, sys\n"
        "c = configparser.ConfigParser(interpolation=None)\n"
        "c.read(sys.argv[1], encoding='utf-16')\n"
        "for n in range(1, 9):\n"
        "    print(c.get('viewer', 'recentHalcyte%d' % n, fallback=''))\n",
        {(fs::path(s.home) / "config" / "halcyte" / "viewer.ini").string()});
    std::vector<std::string> values;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) values.push_back(line);
    return values;
}

std::string mainWindow(StudioSession& s);

}  // namespace

TEST(DocumentsProcess, ASceneDocumentOpensThroughTheFileCacheAndItsCopyIsCheckedOnReuse) {
    StudioSession s;
    ASSERT_TRUE(s.x.running());
    const fs::path work = test_support::freshFolder("documents-scene");
    const fs::path document = work / "small.halcyte";
    const std::uint64_t listed = test_support::writeSceneDocument(document, cubeSceneFolder(work / "cube"), StudioProject{});
    s.env["HALCYTE_FILE_CACHE"] = (work / "cache").string();

    launch(s, document);
    const std::string opened = lastLine(s, "HALCYTE OPEN SCENE ok");
    ASSERT_FALSE(opened.empty()) << s.logText();
    EXPECT_EQ(field(opened, "cache_hit"), "0");
    EXPECT_EQ(field(opened, "bytes"), std::to_string(listed));
    EXPECT_EQ(field(opened, "extracted"), std::to_string(listed));
    const fs::path root = field(opened, "root");

    // Settings saved with this scene apply whole, with no box.
    const fs::path settings = work / "look.halcyte";
    s.result({"studio", "save", settings.string()});
    std::size_t mark = s.logText().size();
    s.result({"studio", "open", settings.string()});
    ASSERT_TRUE(s.waitForLog("HALCYTE APPLY mode=open kind=settings same_scene=1 ", 30s, mark)) << s.logText();
    EXPECT_TRUE(s.window("^Open$").empty());
    // The same through File > Open scene config only...: the box says everything applied.
    {
        const std::string main = mainWindow(s);
        std::ofstream(s.answerFile) << settings.string() << "\n";
        mark = s.logText().size();
        s.x.run("xdotool", {"key", "--window", main, "alt+f"});
        std::this_thread::sleep_for(300ms);
        s.x.run("xdotool", {"key", "Down", "Down", "Return"});
        ASSERT_TRUE(s.waitForLog("HALCYTE APPLY mode=config kind=settings same_scene=1 ", 30s, mark)) << s.logText();
        const std::string box = takeMessageBox(s, main, "look.halcyte");
        EXPECT_NE(box.find("Saved with this scene: everything applied.\n"), std::string::npos) << box;
    }

    // Again: the copy is reused and checked in the background.
    mark = s.logText().size();
    s.result({"studio", "open", document.string()});
    ASSERT_TRUE(s.waitForLog("HALCYTE OPEN SCENE ok", 30s, mark)) << s.logText();
    const std::string reused = lastLine(s, "HALCYTE OPEN SCENE ok", mark);
    EXPECT_EQ(field(reused, "cache_hit"), "1");
    EXPECT_EQ(field(reused, "extracted"), "0");
    EXPECT_TRUE(s.waitForLog("HALCYTE VERIFY ok file=" + document.string(), 30s, mark)) << s.logText();
    EXPECT_TRUE(s.waitForLog("STATUS MESSAGE text=This scene is already open.", 10s, mark));

    // A copy damaged in place (same size) is reused, then reported once.
    {
        std::fstream damaged(root / "scene" / "scene.pgr", std::ios::in | std::ios::out | std::ios::binary);
        damaged.seekp(20);
        damaged.put('\x7f');
    }
    mark = s.logText().size();
    s.result({"studio", "open", document.string()});
    ASSERT_TRUE(s.waitForLog("HALCYTE VERIFY failed scene/scene.pgr does not match its SHA-256 file=" + document.string(),
                             10s, mark))
        << s.logText();
    EXPECT_TRUE(s.waitForLog("STATUS MESSAGE text=Warning: the cached copy of small.halcyte is damaged (", 10s, mark));

    // Recent files, newest first, in viewer.ini.
    const std::vector<std::string> recent = recentFiles(s);
    ASSERT_GE(recent.size(), 2u);
    EXPECT_EQ(recent[0], document.string());
    EXPECT_EQ(recent[1], settings.string());
    s.result({"studio", "quit", "--discard"});
}

namespace {

constexpr const char* kAudit =
    R"({"surface_maps":[{"material":"Mtl_Wood_7_brdf","layer":1}],"source_bitmaps":[]})";

fs::path woodScene(const fs::path& folder) {
    cubeSceneFolder(folder);
    std::ofstream(folder / "material-audit.json") << kAudit;
    return folder;
}

std::string mainWindow(StudioSession& s) {
    std::string out;
    for (int i = 0; i < 300 && out.empty(); ++i) {
        s.x.run("xdotool", {"search", "--onlyvisible", "--name", "^Halcyte"}, &out);
        if (out.empty()) std::this_thread::sleep_for(100ms);
    }
    return out.substr(0, out.find('\n'));
}

// File > Open... with the fake dialog answering `file`; pressed again while the window, just
// given back by a closing box, has not taken the key.
bool openThroughDialog(StudioSession& s, const std::string& main, const fs::path& file) {
    std::ofstream(s.answerFile) << file.string() << "\n";
    const std::size_t mark = s.logText().size();
    for (int i = 0; i < 10; ++i) {
        s.x.run("xdotool", {"key", "--window", main, "ctrl+o"});
        if (s.waitForLog("SHELL OPEN path=" + file.string(), 3s, mark)) return true;
    }
    return false;
}

fs::path writeProjectFile(const fs::path& file, StudioProject project) {
    storage::writeStudioProjectFile(file, project);
    return file;
}

}  // namespace

TEST(DocumentsProcess, SettingsOfAnotherExportApplyByNameAndBadDocumentsChangeNothing) {
    StudioSession s;
    ASSERT_TRUE(s.x.running());
    const fs::path work = test_support::freshFolder("documents-other");
    s.env["HALCYTE_FILE_CACHE"] = (work / "cache").string();
    StudioProject own;
    own.scenePath = woodScene(work / "b") / "scene.pgr";
    own.cameras.push_back(camera("CamB", "host:CamB"));
    const fs::path project = writeProjectFile(work / "b" / "b.pstudio", own);

    // Saved with another export of the scene: ten named lights (one unnamed), a renumbered
    // material, a camera of that export and another exposure.
    StudioProject other;
    other.scenePath = work / "a" / "scene.pgr";
    for (int i = 0; i < 10; ++i) {
        LightOverride light;
        light.id = i + 1;
        light.source = i == 2 ? "" : "Lamp" + std::to_string(i);
        other.lightOverrides.push_back(light);
    }
    MaterialOverride wood;
    wood.layer = 1;
    wood.name = "Mtl_Wood_12_brdf";
    wood.tint = 0x2020C0;
    other.materials.push_back(wood);
    other.cameras.push_back(camera("Their view", "host:CamA"));
    other.lighting[lighting::word::exposure] = 2.5f;
    const fs::path settings = work / "other.halcyte";
    storage::saveSettingsPackage(settings, other, storage::HostBindings{}, "", "test");

    const json launched = s.result({"studio", "launch", project.string(), "--log", s.log.string()});
    s.pid = launched.value("pid", 0);
    ASSERT_GT(s.pid, 0);
    ASSERT_EQ(s.result({"studio", "wait", "--frame", "--timeout", "120"})["sceneOpen"], true) << s.logText();
    const std::string main = mainWindow(s);
    ASSERT_FALSE(main.empty());
    const json lightingBefore = s.result({"studio", "lighting", "get"})["lighting"];

    // File > Open scene config only... with the fake dialog answering the settings document.
    std::ofstream(s.answerFile) << settings.string() << "\n";
    std::size_t mark = s.logText().size();
    s.x.run("xdotool", {"key", "--window", main, "alt+f"});
    std::this_thread::sleep_for(300ms);
    s.x.run("xdotool", {"key", "Down", "Down", "Return"});
    ASSERT_TRUE(s.waitForLog("HALCYTE APPLY mode=config kind=settings same_scene=0 lights=0 materials=1 cameras=1 "
                             "missing_lights=10 missing_materials=0 foreign_cameras=1 ",
                             60s, mark))
        << s.logText();
    const std::string box = takeMessageBox(s, main, "other.halcyte");
    EXPECT_NE(box.find("Open scene config only"), std::string::npos) << box;
    EXPECT_NE(box.find("Matched by name: 0 light override(s), 1 material override(s); 1 camera(s)."), std::string::npos) << box;
    EXPECT_NE(box.find("Lights not in this scene (skipped): Lamp0, Lamp1, light #3, Lamp3, Lamp4, Lamp5, Lamp6, Lamp7, "
                       "... (10 in all)"),
              std::string::npos)
        << box;
    EXPECT_NE(box.find("Cameras from the other scene (kept as viewer cameras): Their view"), std::string::npos) << box;
    const json listed = s.result({"studio", "material", "list"});
    ASSERT_EQ(listed["overrides"].size(), 1u) << listed.dump();
    EXPECT_EQ(listed["overrides"][0]["name"], "Mtl_Wood_7_brdf");
    EXPECT_NE(s.result({"studio", "lighting", "get"})["lighting"], lightingBefore);
    // One undo step takes it all back.
    s.x.run("xdotool", {"key", "--window", main, "ctrl+z"});
    bool restored = false;
    for (int i = 0; i < 100 && !restored; ++i) {
        restored = s.result({"studio", "lighting", "get"})["lighting"] == lightingBefore;
        if (!restored) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(restored);

    // Bad documents: the box says why under "Open", and the open scene stays.
    const fs::path good = work / "good.halcyte";
    test_support::writeSceneDocument(good, cubeSceneFolder(work / "c"), StudioProject{});
    std::string bytes = cli_test::readFile(good);
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> write;
        std::string text;
    };
    const std::string damaged = "This Halcyte file is damaged or incomplete. Open the previous version";
    const Case cases[] = {
        {"flipped.halcyte",
         [&](const fs::path& f) {
             std::string b = bytes;
             const std::size_t at = b.find("PGR");
             b[at + 40] = static_cast<char>(b[at + 40] ^ 0x5a);
             std::ofstream(f, std::ios::binary) << b;
         },
         damaged},
        {"nopackage.halcyte", [&](const fs::path& f) { std::ofstream(f) << "just some text, no package"; },
         "This file is not a Halcyte scene (.halcyte), or it is damaged."},
        {"newer.halcyte",
         [&](const fs::path& f) {
             k4pkg::PackageManifest manifest;
             manifest.formatVersion = 99;
             k4pkg::PackageWriter writer = k4pkg::createPackageFile(f);
             writer.addBytes("manifest.json", k4pkg::writeManifest(manifest), 0);
             writer.finish();
         },
         "This file was saved by a newer version of Halcyte. Update Halcyte to open it."},
        {"missing.halcyte",
         [&](const fs::path& f) {
             k4pkg::PackageManifest manifest;
             manifest.files.push_back({"scene/project.pstudio", 2, std::string(64, '0'), 0, "project"});
             k4pkg::PackageWriter writer = k4pkg::createPackageFile(f);
             writer.writeFileHeader("scene", "1.0");
             writer.addBytes("manifest.json", k4pkg::writeManifest(manifest), 0);
             writer.finish();
         },
         damaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.write(work / c.name);
        mark = s.logText().size();
        ASSERT_TRUE(openThroughDialog(s, main, work / c.name)) << s.logText().substr(mark);
        const std::string text = takeMessageBox(s, main, c.name);
        EXPECT_NE(text.find("Open"), std::string::npos) << text;
        EXPECT_NE(text.find(c.text), std::string::npos) << text << s.logText().substr(mark);
        EXPECT_EQ(s.logText().find("SCENE SWITCH requested", mark), std::string::npos);
    }
    EXPECT_EQ(fs::path(s.result({"studio", "state"}).value("scene", "")), own.scenePath);
    s.result({"studio", "quit", "--discard"});
}

namespace {

// A settings document saved with the cube scene in `folder`.
fs::path settingsWithScene(const fs::path& folder, const std::string& name) {
    StudioProject project;
    project.scenePath = cubeSceneFolder(folder / "scene") / "scene.pgr";
    const fs::path file = folder / name;
    storage::saveSettingsPackage(file, project, storage::HostBindings{}, "", "test");
    return file;
}

void launchEmpty(StudioSession& s) {
    const json launched = s.result({"studio", "launch", "--log", s.log.string()});
    s.pid = launched.value("pid", 0);
    ASSERT_GT(s.pid, 0);
    ASSERT_TRUE(s.waitForLog("EMPTY READY", 60s)) << s.logText();
}

}  // namespace

TEST(DocumentsProcess, WithNoSceneOpenASettingsDocumentOpensItsSceneOrSaysWhyNot) {
    const fs::path work = test_support::freshFolder("documents-no-scene");
    const fs::path look = settingsWithScene(work, "look.halcyte");
    {
        // Opened from the empty studio: its scene opens with it.
        StudioSession s;
        ASSERT_TRUE(s.x.running());
        launchEmpty(s);
        const std::string main = mainWindow(s);
        ASSERT_TRUE(openThroughDialog(s, main, look));
        EXPECT_TRUE(s.waitForLog("STATUS MESSAGE text=Opening look.halcyte...", 30s)) << s.logText();
        EXPECT_TRUE(s.waitForLog("HALCYTE OPEN settings with their scene file=" + look.string(), 30s));
        ASSERT_EQ(s.result({"studio", "wait", "--frame", "--timeout", "120"})["sceneOpen"], true) << s.logText();
        EXPECT_EQ(fs::path(s.result({"studio", "state"}).value("scene", "")), work / "scene" / "scene.pgr");

        // A recent entry whose file went: the box says so, and the entry stays.
        fs::remove(look);
        const std::string now = mainWindow(s);
        s.x.run("xdotool", {"key", "--window", now, "alt+f"});
        std::this_thread::sleep_for(300ms);
        s.x.run("xdotool", {"key", "Down", "Down", "Down", "Right"});
        std::this_thread::sleep_for(300ms);
        s.x.run("xdotool", {"key", "Return"});
        const std::string box = takeMessageBox(s, now, "The file no longer exists:");
        EXPECT_NE(box.find("Recent files"), std::string::npos) << box;
        EXPECT_NE(box.find("The file no longer exists:\n" + look.string()), std::string::npos) << box;
        EXPECT_EQ(recentFiles(s).at(0), look.string());
        s.result({"studio", "quit", "--discard"});
    }
    settingsWithScene(work, "look.halcyte");
    {
        // Switched off: refused, with no reason.
        StudioSession s;
        s.env["HALCYTE_SETTINGS_OPEN_SCENE"] = "0";
        launchEmpty(s);
        const std::string main = mainWindow(s);
        ASSERT_TRUE(openThroughDialog(s, main, look));
        const std::string box = takeMessageBox(s, main, "look.halcyte holds settings only");
        // The open error box shows the first paragraph; the rest is under its details.
        EXPECT_NE(box.find("look.halcyte holds settings only (lights, materials, cameras, looks), no 3D content."),
                  std::string::npos)
            << box;
        EXPECT_TRUE(s.waitForLog("HALCYTE APPLY refused: no scene open file=" + look.string() + "\n", 30s))
            << s.logText();
        s.result({"studio", "quit", "--discard"});
    }
    {
        // On the command line, with its scene gone: the box ends with the reason.
        fs::remove_all(work / "scene");
        StudioSession s;
        std::thread launcher([&] { s.cli({"studio", "launch", look.string(), "--log", s.log.string()}); });
        const std::string box = takeMessageBox(s, "", "holds settings only (no 3D scene)");
        launcher.join();
        EXPECT_NE(box.find("look.halcyte holds settings only (no 3D scene).\n\nOpen the scene first"), std::string::npos)
            << box;
        EXPECT_NE(box.find("apply these settings.\n\nThe scene these settings were saved with is not on this computer any "
                           "more."),
                  std::string::npos)
            << box;
        EXPECT_TRUE(s.waitForLog("HALCYTE OPEN settings scene missing:", 30s)) << s.logText();
        s.cli({"studio", "quit", "--discard"});
    }
}

namespace {

// A scene folder of host document `document` ("C:\Jobs\<document>") with its project.
fs::path hostScene(const fs::path& folder, const std::string& document) {
    cubeSceneFolder(folder);
    std::ofstream(folder / "bindings.json") << R"({"format":"PentraxHostBindings","host":"3dsMax","host_document":"C:\\Jobs\\)"
                                            << document << R"(","host_scene":"","scene_key":"key-)" << document << "\"}";
    StudioProject project;
    project.scenePath = folder / "scene.pgr";
    return writeProjectFile(folder / "project.pstudio", project);
}

std::string hostKey(const std::string& document) {
    return storage::documentKey({"3dsMax", "C:\\Jobs\\" + document, "", "key-" + document});
}

// The host switches the studio to `project`; true once the studio said so for that scene.
bool hostSwitch(StudioSession& s, std::uint16_t port, const fs::path& project, std::size_t& mark) {
    mark = s.logText().size();
    test_support::ProcessOptions options;
    options.timeout = std::chrono::seconds(120);
    const test_support::ProcessResult host = test_support::runProcess(
        peers::resolve("python3"),
        {std::string(HALCYTE_SOURCE_DIR) + "/tests/peers/live_host.py", std::to_string(port), "switches", project.string()},
        options);
    EXPECT_EQ(host.exitCode, 0) << host.out << host.err;
    return s.waitForLog("HALCYTE SESSION live=1 ", 120s, mark);
}

}  // namespace

TEST(DocumentsProcess, ALiveSceneOfAnotherHostDocumentTakesItsLastSavedSettings) {
    StudioSession s;
    ASSERT_TRUE(s.x.running());
    const fs::path work = test_support::freshFolder("documents-live");
    const fs::path a = hostScene(work / "a", "A.max"), b = hostScene(work / "b", "B.max"), c = hostScene(work / "c", "C.max");
    StudioProject start;
    start.scenePath = cubeSceneFolder(work / "start") / "scene.pgr";
    const fs::path startProject = writeProjectFile(work / "start" / "start.pstudio", start);
    // Saved settings: A's, B's (the newer one deleted), C's deleted.
    auto saved = [&](const fs::path& scene, const std::string& name) {
        StudioProject p;
        p.scenePath = scene.parent_path() / "scene.pgr";
        p.lighting[lighting::word::exposure] = 1.5f;
        storage::saveSettingsPackage(work / name, p, storage::HostBindings{}, "", "test");
        return (work / name).string();
    };
    const std::string settingsA = saved(a, "A look.halcyte"), settingsB = saved(b, "B look.halcyte");
    const std::string goneB = (work / "B newer.halcyte").string(), goneC = (work / "C look.halcyte").string();
    json index = {{"format", "HalcyteHostSettings"}, {"version", 1}, {"hosts", json::array()}};
    auto entry = [](const std::string& file) { return json{{"file", file}, {"savedUtc", "2026-01-02T03:04:05Z"}, {"kind", "settings"}}; };
    index["hosts"].push_back({{"key", hostKey("A.max")}, {"files", {entry(settingsA)}}});
    index["hosts"].push_back({{"key", hostKey("B.max")}, {"files", {entry(goneB), entry(settingsB)}}});
    index["hosts"].push_back({{"key", hostKey("C.max")}, {"files", {entry(goneC)}}});
    fs::create_directories(fs::path(s.home) / "config" / "halcyte");
    std::ofstream(fs::path(s.home) / "config" / "halcyte" / "host-settings.json") << index.dump();

    const std::uint16_t port = test_support::freeLoopbackPort();
    const json launched =
        s.result({"studio", "launch", startProject.string(), "--live-port", std::to_string(port), "--log", s.log.string()});
    s.pid = launched.value("pid", 0);
    ASSERT_GT(s.pid, 0);
    ASSERT_TRUE(s.waitForLog("HALCYTE SESSION live=0 host_key= new_host_file=0 user_opened=0", 120s)) << s.logText();

    std::size_t mark = 0;
    ASSERT_TRUE(hostSwitch(s, port, a, mark)) << s.logText();
    EXPECT_TRUE(s.waitForLog("HALCYTE SESSION live=1 host_key=" + log_stream::escapeValue(hostKey("A.max")) + " new_host_file=1 user_opened=0", 30s, mark));
    EXPECT_TRUE(s.waitForLog("HALCYTE AUTOAPPLY file=" + settingsA + " saved=2026-01-02T03:04:05Z", 10s, mark)) << s.logText();
    EXPECT_TRUE(s.waitForLog("HALCYTE APPLY mode=auto kind=settings ", 10s, mark));
    EXPECT_TRUE(s.waitForLog("STATUS MESSAGE text=Applied settings from A look.halcyte, ", 10s, mark));
    EXPECT_TRUE(s.waitForLog(".  Undo: Ctrl+Z", 10s, mark));

    // The same host document again: nothing.
    ASSERT_TRUE(hostSwitch(s, port, a, mark));
    EXPECT_TRUE(s.waitForLog("new_host_file=0 user_opened=0", 30s, mark));
    // B: its deleted entry is skipped; then A again applies A's settings again.
    ASSERT_TRUE(hostSwitch(s, port, b, mark));
    EXPECT_TRUE(s.waitForLog("HALCYTE AUTOAPPLY file=" + settingsB + " ", 10s, mark)) << s.logText().substr(mark);
    ASSERT_TRUE(hostSwitch(s, port, a, mark));
    EXPECT_TRUE(s.waitForLog("HALCYTE AUTOAPPLY file=" + settingsA + " ", 10s, mark)) << s.logText().substr(mark);
    // C: none of its entries is left.
    ASSERT_TRUE(hostSwitch(s, port, c, mark));
    EXPECT_TRUE(s.waitForLog("HALCYTE AUTOAPPLY none", 10s, mark)) << s.logText().substr(mark);
    std::size_t applies = 0;
    for (std::size_t at = 0; (at = s.logText().find("HALCYTE AUTOAPPLY file=", at)) != std::string::npos; ++at) ++applies;
    EXPECT_EQ(applies, 3u);
    ::kill(s.pid, SIGTERM);
}

TEST(DocumentsProcess, ALargeDocumentShowsItsProgressAndCancelLeavesNoCopy) {
    StudioSession s;
    ASSERT_TRUE(s.x.running());
    const fs::path work = test_support::freshFolder("documents-large");
    const fs::path big = work / "big.halcyte";
    // Large enough that the unpacking is still running when Cancel arrives on a busy machine.
    test_support::writeSceneDocument(big, cubeSceneFolder(work / "cube"), StudioProject{}, {1ull << 30, "", "scene"});
    s.env["HALCYTE_FILE_CACHE"] = (work / "cache").string();
    launchEmpty(s);
    const std::string main = mainWindow(s);
    ASSERT_TRUE(openThroughDialog(s, main, big));
    ASSERT_TRUE(s.waitForLog("PROGRESS DIALOG open title=\"Open\"", 60s)) << s.logText();
    std::string dialog;
    for (int i = 0; i < 100 && dialog.empty(); ++i) {
        s.x.run("xdotool", {"search", "--onlyvisible", "--name", "^Open$"}, &dialog);
        dialog = dialog.substr(0, dialog.find('\n'));
        if (dialog.empty()) std::this_thread::sleep_for(50ms);
    }
    ASSERT_FALSE(dialog.empty());
    // The bar fills in the studio's orange as the unpacking goes on.
    ASSERT_TRUE(s.waitForLog("PROGRESS DIALOG title=\"Open\" percent=", 30s));
    // The studio is held while the dialog is looked at and Escape is queued, so that the
    // unpacking, however fast, is still running when the key is read. The bar is painted a
    // little after the figure is logged, so the studio runs on briefly between looks.
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{s.pid};
    const fs::path shot = fs::path(HALCYTE_TEST_BINARY_DIR) / "documents-open-dialog.png";
    int width = 0, orangePixels = 0;
    std::string orange;
    for (int look = 0; look < 50 && orangePixels == 0; ++look) {
        if (look > 0) {
            ::kill(s.pid, SIGCONT);
            std::this_thread::sleep_for(100ms);
        }
        ASSERT_EQ(::kill(s.pid, SIGSTOP), 0);
        s.x.run("import", {"-window", dialog, shot.string()});
        orange = peers::python(
            "import sys\nfrom PIL import Image\n"
            "im = Image.open(sys.argv[1]).convert('RGB')\n"
            "print(im.size[0], sum(1 for p in im.getdata() if abs(p[0] - 232) < 20 and abs(p[1] - 125) < 20 and p[2] < 60))\n",
            {shot.string()});
        std::istringstream figures(orange);
        figures >> width >> orangePixels;
    }
    EXPECT_GT(width, 300) << orange;
    EXPECT_GT(orangePixels, 0) << orange;

    s.x.run("xdotool", {"key", "--window", dialog, "Escape"});
    ::kill(s.pid, SIGCONT);
    ASSERT_TRUE(s.waitForLog("HALCYTE OPEN SCENE cancelled file=" + big.string() + " error=Cancelled", 60s)) << s.logText();
    EXPECT_TRUE(s.waitForLog("STATUS MESSAGE text=Opening the file was canceled.", 10s));
    EXPECT_TRUE(s.waitForLog("PROGRESS DIALOG closed title=\"Open\" cancelled=1", 10s));
    // No copy is left in the file cache.
    std::error_code error;
    std::size_t entries = 0;
    for (auto it = fs::directory_iterator(work / "cache", error); !error && it != fs::directory_iterator(); it.increment(error))
        ++entries;
    EXPECT_EQ(entries, 0u);
    EXPECT_EQ(s.logText().find("SCENE SWITCH requested"), std::string::npos);
    s.result({"studio", "quit", "--discard"});
}
