// Saving settings as the user meets it in a real studio under Xvfb: the window named after
// the host document and following a live session's, Ctrl+S asking once (a fake zenity answers) and then saving in place
// with the old file kept, the file read back by Python, by `halcyte cli project settings`
// and by the host settings index, a script's refusals, and the close prompt's answers.
#include "studio_session.h"

#include "storage/document_files.h"
#include "storage/project_file.h"
#include "support/loopback_port.h"
#include "support/peer_tools.h"
#include "support/scene_document_writer.h"

#include "support/visible_windows.h"

#include <X11/Xlib.h>

namespace {

using namespace studio_test;

// The studio of these tests: they read its files, windows, dialogs and log, never the view's
// picture, so its view traces a quarter of its size.
struct SavingStudio : StudioSession {
    SavingStudio() { env["HALCYTE_INTERACTIVE_RESOLUTION"] = "viewport-25"; }
};

std::string errorOf(const cli_test::CliRun& run) {
    const json answer = json::parse(run.out, nullptr, false);
    return answer.is_object() ? answer["error"].value("message", "") : run.out;
}

// What a window manager's close box sends: WM_DELETE_WINDOW.
bool askToClose(const std::string& display, const std::string& window) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d || window.empty()) return false;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = static_cast<Window>(std::stoul(window));
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(d, e.xclient.window, False, NoEventMask, &e) != 0;
    XSync(d, False);
    XCloseDisplay(d);
    return sent;
}

std::string waitForNamedWindow(StudioSession& s, const std::string& name) {
    std::string found;
    for (int i = 0; i < 300 && found.empty(); ++i, std::this_thread::sleep_for(100ms)) found = s.window(name);
    return found;
}

int countLines(const fs::path& file) {
    std::ifstream in(file);
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
}

// True once every thread of `pid` is stopped; false while one still runs or when the process
// is gone.
bool allThreadsStopped(pid_t pid) {
    std::error_code error;
    bool any = false;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/task", error), end; !error && it != end;
         it.increment(error)) {
        std::ifstream in(it->path() / "stat");
        const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::size_t name = stat.rfind(')');
        if (name == std::string::npos || name + 2 >= stat.size() || stat[name + 2] != 'T') return false;
        any = true;
    }
    return any && !error;
}

}  // namespace

TEST(SaveSettingsProcess, CtrlSAsksOnceThenSavesInPlaceAndTheClosePromptSaves) {
    SavingStudio s;
    ASSERT_TRUE(s.x.running());
    StudioProject record;
    record.cameraEnvironments = false;
    const cli_test::ProjectFixture project = cli_test::writeProject("house", record);
    const fs::path hostDocument = project.folder / "House.max";
    cli_test::writeFile(project.scene.parent_path() / "bindings.json",
                        json({{"format", "PentraxHostBindings"}, {"host", "max"}, {"host_document", hostDocument.string()}}).dump());
    // The dialog records how it was asked, once a line per call, and answers the test's path.
    const fs::path calls = fs::path(s.home) / "zenity-calls.txt";
    writeFakeProgram(fs::path(s.home) / "bin", "zenity",
                     "echo \"$*\" >> '" + calls.string() + "'\ncat '" + s.answerFile.string() + "'\n");
    const fs::path target = project.folder / "House.halcyte";
    cli_test::writeFile(s.answerFile, target.string());

    s.pid = s.result({"studio", "launch", project.project.string(), "--log", s.log.string()}).value("pid", 0);
    ASSERT_GT(s.pid, 0) << s.logText();
    ASSERT_EQ(s.result({"studio", "wait", "--frame", "--timeout", "120"})["sceneOpen"], true) << s.logText();
    const std::string main = waitForNamedWindow(s, "^Halcyte");
    ASSERT_FALSE(main.empty());
    std::string title;
    s.x.run("xdotool", {"getwindowname", main}, &title);
    EXPECT_EQ(title, "Halcyte \xE2\x80\x94 House.max\n") << "the title names the host document";

    // A live session's document, rewritten beside the scene, re-titles the window once.
    const fs::path sessionDocument = project.folder / "B.max";
    cli_test::writeFile(project.scene.parent_path() / "k4-session.json", json({{"document", sessionDocument.string()}}).dump());
    ASSERT_TRUE(s.waitForLog("\nHOST DOCUMENT " + sessionDocument.string() + "\n", 30s)) << s.logText();
    title.clear();
    for (int i = 0; i < 20 && title != "Halcyte \xE2\x80\x94 B.max\n"; ++i, std::this_thread::sleep_for(100ms))
        s.x.run("xdotool", {"getwindowname", main}, &title);
    EXPECT_EQ(title, "Halcyte \xE2\x80\x94 B.max\n");
    // The high-quality Output field, still at its panel's first path, takes the default path of
    // the scene's names (the bindings' House.max and the camera) when the host document changes.
    const std::string afterTitle = s.logText().substr(s.logText().find("HOST DOCUMENT " + sessionDocument.string()));
    EXPECT_NE(afterTitle.find("\nHQ OUTPUT DEFAULT " + (project.folder / "House_[Home] Original Camera.png").string() +
                              " why=host-document\n"),
              std::string::npos)
        << afterTitle.substr(0, 2000);

    // Ctrl+S with no current document asks, in the host document's folder, for House.halcyte.
    ASSERT_EQ(s.x.run("xdotool", {"key", "--window", main, "ctrl+s"}), 0);
    ASSERT_TRUE(s.waitForLog("STATUS MESSAGE text=Settings saved: House.halcyte\n", 60s)) << s.logText();
    EXPECT_EQ(countLines(calls), 1);
    EXPECT_NE(cli_test::readFile(calls).find("--filename=" + target.string()), std::string::npos) << cli_test::readFile(calls);
    const std::string line = s.logText().substr(s.logText().find("HALCYTE SAVE SETTINGS ok file="));
    EXPECT_EQ(line.rfind("HALCYTE SAVE SETTINGS ok file=" + target.string() + " bytes=" + std::to_string(fs::file_size(target)) + " ms=", 0), 0u)
        << line;
    EXPECT_NE(line.substr(0, line.find('\n')).find(" host_key="), std::string::npos) << line;
    EXPECT_EQ(peers::python("import sys, zipfile, json\nz = zipfile.ZipFile(sys.argv[1])\n"
                            "print(json.loads(z.read('manifest.json'))['kind'])\n",
                            {target.string()}),
              "settings\n");
    EXPECT_EQ(storage::readDocumentSettings(target, std::nullopt, project.folder / "extract").project.lighting,
              storage::loadStudioProject(project.project).lighting);
    const fs::path index = fs::path(s.home) / "config" / "halcyte" / "host-settings.json";
    EXPECT_EQ(json::parse(cli_test::readFile(index))["hosts"][0]["files"][0]["file"], target.string());

    // Ctrl+S again saves in place without asking; the old bytes are the backup.
    const std::string first = cli_test::readFile(target);
    s.result({"studio", "lighting", "set", "exposure=1.25"});
    const std::size_t before = s.logText().size();
    ASSERT_EQ(s.x.run("xdotool", {"key", "--window", main, "ctrl+s"}), 0);
    ASSERT_TRUE(s.waitForLog("STATUS MESSAGE text=Settings saved: House.halcyte\n", 60s, before)) << s.logText();
    EXPECT_EQ(countLines(calls), 1) << "no second dialog";
    EXPECT_EQ(test_support::linesStarting(s.logText(), "HOST DOCUMENT ").size(), 1u) << "an unchanged session file re-titles nothing";
    EXPECT_EQ(cli_test::readFile(fs::path(target.string() + ".bak")), first);

    // A script's save: a relative path, another extension and a scene document are refused.
    struct Refusal {
        std::string file, message;
    };
    const fs::path scenePackage = project.folder / "Scene.halcyte";
    test_support::writeSceneDocument(scenePackage, project.scene.parent_path(), StudioProject());
    for (const Refusal& r : std::vector<Refusal>{
             {"House.halcyte", "the settings file must be an absolute .halcyte path"},
             {(project.folder / "notes.txt").string(), "the settings file must be an absolute .halcyte path"},
             {scenePackage.string(), "the file holds a full scene (3D content); choose another name"}})
        EXPECT_EQ(errorOf(s.cli({"studio", "save", r.file})), r.message) << r.file;
    const fs::path other = project.folder / "Other.halcyte";
    EXPECT_EQ(s.result({"studio", "save", other.string()}), json({{"file", other.string()}}));
    EXPECT_EQ(json::parse(cli_test::readFile(index))["hosts"][0]["files"][0]["file"], other.string());

    // Closing after a change asks (the box is the one window named just "Halcyte"); Cancel
    // keeps the studio, Save writes the current document.
    s.result({"studio", "lighting", "set", "exposure=0.5"});
    std::size_t mark = s.logText().size();
    ASSERT_TRUE(askToClose(s.x.display(), main));
    ASSERT_TRUE(s.waitForLog("CLOSE CHECK baseline=1 changed=1", 30s, mark)) << s.logText();
    std::string prompt = waitForNamedWindow(s, "^Halcyte$");
    ASSERT_FALSE(prompt.empty()) << s.logText().substr(mark);
    std::string shown;
    for (int i = 0; i < 50 && shown.find("Save changes before closing?") == std::string::npos; ++i) {
        s.x.run("xdotool", {"key", "--window", prompt, "ctrl+c"});
        shown.clear();
        s.x.run("xclip", {"-o", "-selection", "clipboard"}, &shown);
        if (shown.find("Save changes before closing?") == std::string::npos) std::this_thread::sleep_for(100ms);
    }
    EXPECT_NE(shown.find("Save changes before closing?"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Save them as a Halcyte settings file before closing?"), std::string::npos) << shown;
    s.x.run("xdotool", {"key", "--window", prompt, "Escape"});
    ASSERT_TRUE(s.waitForLog("CLOSE PROMPT answer=cancel", 30s, mark)) << s.logText();
    EXPECT_EQ(s.result({"studio", "ping"}).value("pong", false), true);
    // The answered prompt is gone before the next one is looked for.
    waitUntilBoxGone(s, prompt);

    mark = s.logText().size();
    ASSERT_TRUE(askToClose(s.x.display(), main));
    prompt = waitForNamedWindow(s, "^Halcyte$");
    ASSERT_FALSE(prompt.empty()) << s.logText().substr(mark);
    s.x.run("xdotool", {"key", "--window", prompt, "Return"});
    ASSERT_TRUE(s.waitForLog("CLOSE PROMPT answer=save", 30s, mark)) << s.logText();
    EXPECT_TRUE(s.waitForLog("HALCYTE SAVE SETTINGS ok file=" + other.string(), 30s, mark)) << s.logText();
    EXPECT_TRUE(s.waitForLog("EXIT END normal", 60s, mark)) << s.logText();
    EXPECT_EQ(countLines(calls), 1) << "Save wrote the current document without a dialog";
    EXPECT_EQ(s.logText().find("SHELL PROJECT saved"), std::string::npos);
}

namespace {

// File menu items by keyboard: Alt+F, then, once the menu shows, the item's place among the
// selectable items (on a busy machine the menu can take longer to open than any fixed pause,
// and keys sent before it shows reach the main window instead).
void fileMenuItem(StudioSession& s, const std::string& main, int downs) {
    std::vector<std::string> keys(static_cast<std::size_t>(downs), "Down");
    keys.push_back("Return");
    s.x.run("xdotool", {"windowfocus", "--sync", main});
    EXPECT_TRUE(test_support::keysIntoMenu(s.x, "alt+f", keys)) << "the File menu did not open";
}

constexpr int kSaveSettingsAs = 5, kSaveScene = 6;

}  // namespace

TEST(SaveSettingsProcess, SaveSceneWritesTheWholeSceneAndCancelReplacesNothing) {
    SavingStudio s;
    ASSERT_TRUE(s.x.running());
    StudioProject record;
    record.cameraEnvironments = false;
    record.viewportDenoiser = false;  // no denoise of the view, which would take the cores from the saves
    const cli_test::ProjectFixture project = cli_test::writeProject("scenehouse", record);
    cli_test::writeFile(project.scene.parent_path() / "bindings.json",
                        json({{"format", "PentraxHostBindings"}, {"host", "max"}, {"host_document", (project.folder / "House.max").string()}}).dump());
    const fs::path target = project.folder / "House scene.halcyte";
    cli_test::writeFile(s.answerFile, target.string());
    s.pid = s.result({"studio", "launch", project.project.string(), "--log", s.log.string()}).value("pid", 0);
    ASSERT_GT(s.pid, 0) << s.logText();
    ASSERT_EQ(s.result({"studio", "wait", "--frame", "--timeout", "120"})["sceneOpen"], true) << s.logText();
    const std::string main = waitForNamedWindow(s, "^Halcyte");
    ASSERT_FALSE(main.empty());

    std::size_t mark = s.logText().size();
    fileMenuItem(s, main, kSaveScene);
    ASSERT_TRUE(s.waitForLog("HALCYTE SAVE SCENE start pid=", 60s, mark)) << s.logText().substr(mark);
    ASSERT_TRUE(s.waitForLog("HALCYTE SAVE SCENE ok file=" + target.string() + " bytes=", 120s, mark)) << s.logText().substr(mark);
    EXPECT_TRUE(s.waitForLog("STATUS MESSAGE text=Scene saved with 3D content: House scene.halcyte (", 30s, mark));
    EXPECT_EQ(peers::python("import sys, zipfile, json, hashlib\nz = zipfile.ZipFile(sys.argv[1])\n"
                            "m = json.loads(z.read('manifest.json'))\n"
                            "bad = [f['path'] for f in m['files'] if hashlib.sha256(z.read(f['path'])).hexdigest() != f['sha256']"
                            " or len(z.read(f['path'])) != f['bytes']]\n"
                            "print(m['kind'], len(m['files']) > 2, bad)\n",
                            {target.string()}),
              "scene True []\n");
    EXPECT_EQ(storage::inspectDocumentFile(target).kind, storage::DocumentKind::Scene);
    const fs::path index = fs::path(s.home) / "config" / "halcyte" / "host-settings.json";
    EXPECT_EQ(json::parse(cli_test::readFile(index))["hosts"][0]["files"][0]["kind"], "scene");

    // The saved scene renders as the scene it was saved from.
    test_support::ProcessOptions renderEnv;
    renderEnv.setEnv = s.env;
    std::vector<std::string> pictures;
    for (const fs::path& source : {target, project.scene}) {
        const fs::path picture = project.folder / ("render-" + std::to_string(pictures.size()) + ".png");
        const test_support::ProcessResult rendered = test_support::runProcess(
            test_support::halcyteBinary(), {"--render", source.string(), picture.string(), "16", "--resolution", "64x36"}, renderEnv);
        ASSERT_EQ(rendered.exitCode, 0) << rendered.out << rendered.err;
        pictures.push_back(picture.string());
    }
    EXPECT_EQ(peers::python("import sys\nfrom PIL import Image, ImageChops\n"
                            "a, b = (Image.open(p).convert('RGB') for p in sys.argv[1:])\n"
                            "print(ImageChops.difference(a, b).getbbox())\n",
                            pictures),
              "None\n");

    // Canceled while the child writes: the target keeps its bytes, nothing of the try is left.
    const std::string saved = cli_test::readFile(target);
    // A large side file of the scene's own (the document holds the scene's files, not whatever
    // else lies in its folder), so that the child is still writing when the cancel comes.
    {
        std::string filler;
        for (int i = 0; i < 6; ++i) filler.append(std::size_t{64} << 20, char('a' + i));
        cli_test::writeFile(project.scene.parent_path() / "surface-maps.bin", filler);
    }
    mark = s.logText().size();
    fileMenuItem(s, main, kSaveScene);
    ASSERT_TRUE(s.waitForLog("HALCYTE SAVE SCENE start pid=", 60s, mark)) << s.logText().substr(mark);
    const std::string dialog = waitForNamedWindow(s, "^Save scene with 3D content$");
    ASSERT_FALSE(dialog.empty());
    test_support::pressKeys(s.x, dialog, {"Escape"});
    ASSERT_TRUE(s.waitForLog("HALCYTE SAVE SCENE cancelled exit=", 60s, mark)) << s.logText().substr(mark);
    EXPECT_TRUE(s.waitForLog("STATUS MESSAGE text=Saving the scene was canceled; nothing was replaced.", 30s, mark));
    EXPECT_TRUE(cli_test::readFile(target) == saved);
    for (const auto& entry : fs::directory_iterator(project.folder))
        EXPECT_EQ(entry.path().filename().string().find(".pending-"), std::string::npos) << entry.path();

    // Continued in the background: the status line shows the percent, and a second save is
    // refused while it runs.
    mark = s.logText().size();
    fileMenuItem(s, main, kSaveScene);
    const std::string again = waitForNamedWindow(s, "^Save scene with 3D content$");
    ASSERT_FALSE(again.empty()) << s.logText().substr(mark);
    test_support::pressKeys(s.x, again, {"space"});  // the first button: Continue in background
    ASSERT_TRUE(s.waitForLog("STATUS MESSAGE text=Saving scene with 3D content in the background...", 30s, mark))
        << s.logText().substr(mark);
    fileMenuItem(s, main, kSaveScene);
    std::string refused;
    for (int i = 0; i < 100 && refused.find("A scene is already being saved") == std::string::npos; ++i) {
        const std::string box = s.window("^Halcyte$");
        if (!box.empty()) {
            s.x.run("xdotool", {"key", "--window", box, "ctrl+c"});
            refused.clear();
            s.x.run("xclip", {"-o", "-selection", "clipboard"}, &refused);
        }
        if (refused.find("A scene is already being saved") == std::string::npos) std::this_thread::sleep_for(100ms);
        else test_support::pressKeys(s.x, box, {"space"});
    }
    EXPECT_NE(refused.find("A scene is already being saved. Wait for it to finish."), std::string::npos) << refused;
    ASSERT_TRUE(s.waitForLog("HALCYTE SAVE SCENE ok file=" + target.string(), 120s, mark)) << s.logText().substr(mark);
    EXPECT_NE(s.logText().find("STATUS MESSAGE text=Saving scene with 3D content: ", mark), std::string::npos);
    const std::string whole = cli_test::readFile(target);
    EXPECT_GT(whole.size(), std::size_t{6} << 26);

    // Save settings as onto the scene document asks first; Yes keeps the scene as its backup.
    mark = s.logText().size();
    fileMenuItem(s, main, kSaveSettingsAs);
    const std::string question = waitForNamedWindow(s, "^Halcyte$");
    ASSERT_FALSE(question.empty()) << s.logText().substr(mark);
    test_support::pressKeys(s.x, question, {"Return"});
    ASSERT_TRUE(s.waitForLog("HALCYTE SAVE SETTINGS ok file=" + target.string(), 60s, mark)) << s.logText().substr(mark);
    EXPECT_EQ(storage::inspectDocumentFile(target).kind, storage::DocumentKind::Settings);
    EXPECT_TRUE(cli_test::readFile(fs::path(target.string() + ".scene.bak")) == whole);

    s.result({"studio", "quit", "--discard"});
}

// An object whose instances the linked host all hid stays hidden in the scene saved with 3D
// content.
TEST(SaveSettingsProcess, SaveSceneKeepsTheObjectsTheHostHid) {
    SavingStudio s;
    ASSERT_TRUE(s.x.running());
    StudioProject record;
    record.cameraEnvironments = false;
    const cli_test::ProjectFixture project = cli_test::writeProject("hiddenhouse", record);
    const fs::path target = project.folder / "Hidden scene.halcyte";
    cli_test::writeFile(s.answerFile, target.string());
    const std::uint16_t port = test_support::freeLoopbackPort();
    s.pid = s.result({"studio", "launch", project.project.string(), "--log", s.log.string(), "--live-port", std::to_string(port)})
                .value("pid", 0);
    ASSERT_GT(s.pid, 0) << s.logText();
    ASSERT_EQ(s.result({"studio", "wait", "--frame", "--timeout", "120"})["sceneOpen"], true) << s.logText();
    const std::string main = waitForNamedWindow(s, "^Halcyte");
    ASSERT_FALSE(main.empty());
    // The host hides both instances of the cubes' object.
    const test_support::ProcessResult host = test_support::runProcess(
        peers::resolve("python3"),
        {std::string(HALCYTE_SOURCE_DIR) + "/tests/peers/live_host.py", std::to_string(port), "hide", "0", "1"});
    ASSERT_EQ(host.exitCode, 0) << host.out << host.err;
    ASSERT_TRUE(s.waitForLog(" visibility=2 ", 30s)) << s.logText();

    const std::size_t mark = s.logText().size();
    fileMenuItem(s, main, kSaveScene);
    ASSERT_TRUE(s.waitForLog("STATUS MESSAGE text=Scene saved with 3D content: Hidden scene.halcyte (", 60s, mark))
        << s.logText().substr(mark);
    EXPECT_EQ(peers::python("import sys, zipfile, json\nz = zipfile.ZipFile(sys.argv[1])\n"
                            "print(json.loads(z.read('scene/project.pstudio'))['objects']['hidden'])\n",
                            {target.string()}),
              "['mesh:0']\n");
}

TEST(SaveSettingsProcess, AStudioKilledMidSaveReplacesNothingAndLeavesNoChild) {
    SavingStudio s;
    ASSERT_TRUE(s.x.running());
    StudioProject record;
    record.cameraEnvironments = false;
    const cli_test::ProjectFixture project = cli_test::writeProject("killed", record);
    const fs::path sceneFolder = project.scene.parent_path();
    cli_test::writeFile(sceneFolder / "k4-session.json", json({{"document", (project.folder / "House.max").string()}}).dump());
    for (int i = 0; i < 8; ++i) cli_test::writeFile(sceneFolder / ("filler-" + std::to_string(i) + ".bin"), std::string(64 << 20, char('a' + i)));
    const fs::path target = project.folder / "Kept.halcyte";
    cli_test::writeFile(target, "the previous file");
    cli_test::writeFile(s.answerFile, target.string());
    auto launch = [&] {
        s.pid = s.result({"studio", "launch", project.project.string(), "--log", s.log.string()}).value("pid", 0);
        return s.pid > 0 && s.result({"studio", "wait", "--frame", "--timeout", "120"})["sceneOpen"] == true;
    };
    ASSERT_TRUE(launch()) << s.logText();
    const std::string main = waitForNamedWindow(s, "^Halcyte");
    ASSERT_FALSE(main.empty());
    const std::size_t mark = s.logText().size();
    fileMenuItem(s, main, kSaveScene);
    ASSERT_TRUE(s.waitForLog("HALCYTE SAVE SCENE start pid=", 60s, mark)) << s.logText().substr(mark);
    const std::string tail = s.logText().substr(s.logText().find("HALCYTE SAVE SCENE start pid=", mark) + 29);
    const pid_t child = std::stoi(tail);
    // The child is held where it is before the studio is killed. A killed studio lets go of its
    // temp folder's lock as its descriptors close, a moment before its children are ended with
    // it, and a child that is still starting can run its data sweep in that moment and remove
    // the dead studio's folder itself (rightly: its owner is gone) before the next start that
    // this test watches. Held, the child can only die with the studio.
    ASSERT_EQ(::kill(child, SIGSTOP), 0) << "the save child ended before the studio was killed";
    bool held = false;
    for (int i = 0; i < 1000 && !held; ++i) {
        held = allThreadsStopped(child);
        if (!held) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(held) << "the save child did not stop\n" << s.logText().substr(mark);
    ASSERT_EQ(::kill(s.pid, SIGKILL), 0);

    // The child dies with the studio, before it could replace the target.
    bool childGone = false;
    for (int i = 0; i < 200 && !childGone; ++i, std::this_thread::sleep_for(50ms)) childGone = ::kill(child, 0) != 0;
    EXPECT_TRUE(childGone);
    EXPECT_EQ(cli_test::readFile(target), "the previous file");
    for (const auto& entry : fs::directory_iterator(project.folder))
        EXPECT_EQ(entry.path().filename().string().find(".pending-"), std::string::npos) << entry.path();
    const fs::path marker = sceneFolder / (".halcyte-in-use-" + std::to_string(child) + ".txt");
    EXPECT_NE(cli_test::readFile(marker).find("pid=" + std::to_string(child) + "\n"), std::string::npos);
    std::vector<fs::path> work;
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(s.home) / "cache"))
        if (entry.path().filename().string().rfind("HalcyteSaveScene-", 0) == 0) work.push_back(entry.path());
    ASSERT_EQ(work.size(), 1u);

    // The next start sweeps the dead studio's temp folder with the work folder in it.
    ASSERT_TRUE(launch()) << s.logText();
    EXPECT_FALSE(fs::exists(work[0]));

    // Closing after a change, "Don't save" ends the studio normally.
    const std::string again = waitForNamedWindow(s, "^Halcyte");
    ASSERT_FALSE(again.empty());
    s.result({"studio", "lighting", "set", "exposure=0.75"});
    const std::size_t closing = s.logText().size();
    ASSERT_TRUE(askToClose(s.x.display(), again));
    const std::string prompt = waitForNamedWindow(s, "^Halcyte$");
    ASSERT_FALSE(prompt.empty()) << s.logText().substr(closing);
    s.x.run("xdotool", {"key", "--window", prompt, "Tab", "space"});
    ASSERT_TRUE(s.waitForLog("CLOSE PROMPT answer=dont-save", 30s, closing)) << s.logText().substr(closing);
    EXPECT_TRUE(s.waitForLog("EXIT END normal", 60s, closing)) << s.logText().substr(closing);
}
