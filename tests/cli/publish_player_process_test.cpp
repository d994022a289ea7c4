// Publish for Player as a user meets it in a real studio under Xvfb: File > Publish for
// Player..., the form's Publish, the export child's arguments read from /proc, the ready box
// whose Yes runs the desktop opener (a recording stand-in) on the package's folder, the
// package read back by Python's zipfile, and the project and scene folder left byte for byte
// as they were.
#include "studio_session.h"

#include "storage/project_file.h"
#include "support/peer_tools.h"

namespace {

using namespace studio_test;

std::string waitForWindow(StudioSession& s, const std::string& name) {
    std::string found;
    for (int i = 0; i < 600 && found.empty(); ++i, std::this_thread::sleep_for(100ms)) found = s.window(name);
    return found;
}

// The text of a message box (its Ctrl+C copy), once it holds `expected`.
std::string boxText(StudioSession& s, const std::string& window, const std::string& expected) {
    std::string shown;
    for (int i = 0; i < 100 && shown.find(expected) == std::string::npos; ++i) {
        s.x.run("xdotool", {"key", "--window", window, "ctrl+c"});
        shown.clear();
        s.x.run("xclip", {"-o", "-selection", "clipboard"}, &shown);
        if (shown.find(expected) == std::string::npos) std::this_thread::sleep_for(100ms);
    }
    return shown;
}

void fileMenuItem(StudioSession& s, const std::string& main, int downs) {
    s.x.run("xdotool", {"windowfocus", "--sync", main});
    s.x.run("xdotool", {"key", "--window", main, "alt+f"});
    std::this_thread::sleep_for(300ms);
    std::vector<std::string> keys = {"key"};
    for (int i = 0; i < downs; ++i) keys.push_back("Down");
    keys.push_back("Return");
    s.x.run("xdotool", keys);
}

constexpr int kPublishForPlayer = 11;

// File > Publish for Player...: the sample room carries no preparation stamp, so the studio
// first asks whether to publish anyway (Yes); then the form shows.
std::string openPublishForm(StudioSession& s, const std::string& main, std::size_t mark) {
    fileMenuItem(s, main, kPublishForPlayer);
    if (!s.waitForLog("PUBLISH PLAYER default title=", 60s, mark)) return "";
    const std::string question = waitForWindow(s, "^Halcyte$");
    if (question.empty()) return "";
    const std::string text = boxText(s, question, "publish anyway?");
    EXPECT_NE(text.find("This scene was prepared by an older Halcyte (stale: "), std::string::npos) << text;
    s.x.run("xdotool", {"key", "--window", question, "Return"});
    return waitForWindow(s, "^Publish for Player$");
}

// Return on the form presses Publish. A key the fresh form dropped is sent again, but only while
// the form is still shown: a second key would reach the progress dialog that follows it.
void pressPublish(StudioSession& s, const std::string& form, std::size_t mark) {
    for (int i = 0; i < 10; ++i) {
        if (s.logText().find("PUBLISH PLAYER cameras=", mark) != std::string::npos) return;
        std::string name;
        if (s.x.run("xdotool", {"getwindowname", form}, &name) != 0) return;
        s.x.run("xdotool", {"windowfocus", "--sync", form});
        s.x.run("xdotool", {"key", "--window", form, "Return"});
        if (s.waitForLog("PUBLISH PLAYER cameras=", 10s, mark)) return;
    }
}

std::string folderHashes(const fs::path& folder) {
    return peers::python("import sys, os, hashlib\nfor r, d, fs in sorted(os.walk(sys.argv[1])):\n"
                         "    for f in sorted(fs):\n        p = os.path.join(r, f)\n"
                         "        print(p, hashlib.sha256(open(p, 'rb').read()).hexdigest())\n",
                         {folder.string()});
}

std::string numberAfter(const std::string& text, const std::string& key, std::size_t from) {
    const std::size_t at = text.find(key, from);
    if (at == std::string::npos) return "";
    const std::size_t begin = at + key.size();
    return text.substr(begin, text.find_first_not_of("0123456789", begin) - begin);
}

}  // namespace

TEST(PublishPlayerProcess, PublishesTheSampleRoomAndShowsTheFolder) {
    StudioSession s;
    ASSERT_TRUE(s.x.running());
    const fs::path root = test_support::freshFolder("publish-player");
    const fs::path room = root / "room";
    const fs::path sample = fs::path(HALCYTE_BIN).parent_path().parent_path() / "samples" / "interior";
    fs::create_directories(room);
    for (const auto& entry : fs::directory_iterator(sample)) fs::copy_file(entry.path(), room / entry.path().filename());
    StudioProject project = storage::loadStudioProject(room / "interior.pstudio");
    project.cameras.clear();
    for (const char* name : {"Window", "Entry", "Desk", "Sofa"}) {
        CameraBookmark camera;
        camera.name = name;
        project.cameras.push_back(camera);
    }
    project.sceneStates.clear();
    for (const char* name : {"Day", "Eve;ning", "Night\\Late"}) {
        SceneState state;
        state.name = name;
        project.sceneStates.push_back(state);
    }
    storage::writeStudioProjectFile(room / "interior.pstudio", project);
    const fs::path documents = fs::path(s.home) / "Documents";
    fs::create_directories(documents);
    const fs::path opened = fs::path(s.home) / "opened.txt";
    writeFakeProgram(fs::path(s.home) / "bin", "xdg-open", "echo \"$@\" >> '" + opened.string() + "'\n");
    const std::string before = folderHashes(room);

    s.pid = s.result({"studio", "launch", (room / "interior.pstudio").string(), "--log", s.log.string()}).value("pid", 0);
    ASSERT_GT(s.pid, 0) << s.logText();
    ASSERT_EQ(s.result({"studio", "wait", "--frame", "--timeout", "120"})["sceneOpen"], true) << s.logText();
    const std::string main = waitForWindow(s, "^Halcyte");
    ASSERT_FALSE(main.empty());

    std::size_t mark = s.logText().size();
    const std::string form = openPublishForm(s, main, mark);
    ASSERT_FALSE(form.empty()) << s.logText().substr(mark);
    // No key repeat: on a busy machine a held Return would repeat into the progress dialog that
    // follows the form and send the publish to the background.
    s.x.run("xset", {"r", "off"});
    pressPublish(s, form, mark);
    ASSERT_TRUE(s.waitForLog("PUBLISH PLAYER start pid=", 60s, mark)) << s.logText().substr(mark);
    const std::string log = s.logText();
    EXPECT_NE(log.find("PUBLISH PLAYER cameras=4 of 4\n", mark), std::string::npos) << log.substr(mark);
    EXPECT_NE(log.find("PUBLISH PLAYER moods states=", mark), std::string::npos) << log.substr(mark);
    // The child's argument array, as the system holds it, while it runs.
    const std::string pid = numberAfter(log, "PUBLISH PLAYER start pid=", mark);
    ASSERT_FALSE(pid.empty()) << log.substr(mark);
    std::string cmdline = cli_test::readFile(fs::path("/proc") / pid / "cmdline");
    if (!cmdline.empty()) {
        std::replace(cmdline.begin(), cmdline.end(), '\0', '\n');
        EXPECT_NE(cmdline.find("\n--export-player-package\n"), std::string::npos) << cmdline;
        EXPECT_NE(cmdline.find("\n--states\nDay;Eve\\;ning;Night\\\\Late\n"), std::string::npos) << cmdline;
        EXPECT_EQ(cmdline.find("--lighting-presets"), std::string::npos) << cmdline;
        EXPECT_NE(cmdline.find("\n--cover-seconds\n10\n"), std::string::npos) << cmdline;
        // The work folder and its log lie in the studio's private temp folder.
        const std::string project = cmdline.substr(cmdline.find("\n--export-player-package\n") + 25);
        const fs::path work = fs::path(project.substr(0, project.find('\n'))).parent_path();
        EXPECT_EQ(fs::status(work).permissions() & fs::perms::all, fs::perms::owner_all) << work;
        EXPECT_EQ(fs::status(work / "publish.log").permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
    }
    const fs::path package = documents / "room.halcyte";
    ASSERT_TRUE(s.waitForLog("PUBLISH PLAYER exit=0 ", 240s, mark)) << s.logText().substr(mark);
    const std::string box = waitForWindow(s, "^Halcyte$");
    std::string windows;
    s.x.run("xdotool", {"search", "--onlyvisible", "--name", "."}, &windows);
    for (std::size_t at = 0; box.empty() && at < windows.size(); at = windows.find('\n', at) + 1) {
        std::string name;
        s.x.run("xdotool", {"getwindowname", windows.substr(at, windows.find('\n', at) - at)}, &name);
        windows += "# " + name;
        if (windows.find('\n', at) == std::string::npos) break;
    }
    ASSERT_FALSE(box.empty()) << s.logText().substr(mark) << windows;
    const std::string shown = boxText(s, box, "The package is ready:");
    EXPECT_NE(shown.find("The package is ready:\n" + package.string() + "\n\nSize: "), std::string::npos) << shown;
    EXPECT_NE(shown.find("Show it in File Explorer?"), std::string::npos) << shown;
    // Return answers Yes (the default button), again while the box has not yet taken keys.
    for (int tries = 0; tries < 10 && cli_test::readFile(opened).empty() && s.window("^Halcyte$") == box; ++tries) {
        s.x.run("xdotool", {"windowfocus", "--sync", box});
        s.x.run("xdotool", {"key", "--window", box, "Return"});
        for (int i = 0; i < 30 && cli_test::readFile(opened).empty(); ++i) std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(cli_test::readFile(opened), documents.string() + "\n");
    EXPECT_EQ(peers::python("import sys, zipfile, json\nm = json.loads(zipfile.ZipFile(sys.argv[1]).read('manifest.json'))\n"
                            "print(len(m['cameras']), [x['name'] for x in m['moods']])\n",
                            {package.string()}),
              "4 ['Day', 'Eve;ning', 'Night\\\\Late']\n");

    EXPECT_EQ(folderHashes(room), before);
    s.result({"studio", "quit", "--discard"});
}
