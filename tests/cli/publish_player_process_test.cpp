// Publish for Player as a user meets it in a real studio under Xvfb: File > Publish for
// Player..., Select none and then two cameras in the form, Publish, the export's stages in the
// progress window, the export child's arguments read from /proc, the ready box whose Yes runs
// the desktop opener (a recording stand-in) on the package's folder, the package read back by
// Python's zipfile; a second publish sent to the background, a third refused while it runs;
// and the project and scene folder left byte for byte as they were.
#include "studio_session.h"

#include "storage/project_file.h"
#include "support/peer_tools.h"
#include "support/process_state.h"
#include "support/scene_folder_copy.h"
#include "support/visible_windows.h"

#include <csignal>
#include <sstream>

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
        test_support::pressKeys(s.x, window, {"ctrl+c"});
        shown.clear();
        s.x.run("xclip", {"-o", "-selection", "clipboard"}, &shown);
        if (shown.find(expected) == std::string::npos) std::this_thread::sleep_for(100ms);
    }
    return shown;
}

void fileMenuItem(StudioSession& s, const std::string& main, int downs) {
    test_support::pressKeys(s.x, main, {"alt+f"});
    std::this_thread::sleep_for(300ms);
    std::vector<std::string> keys = {"key"};
    for (int i = 0; i < downs; ++i) keys.push_back("Down");
    keys.push_back("Return");
    s.x.run("xdotool", keys);
}

constexpr int kPublishForPlayer = 11;

// File > Publish for Player...: the form shows. A room without its preparation stamp is taken
// for a stale one (`stale`): the studio first asks whether to publish anyway (Yes), and only
// then shows the form; a stamped room shows no question.
// The menu is tried again (after Escape closes whatever opened) while the main window, just
// given back by a closing box, has not yet taken the keys.
std::string openPublishForm(StudioSession& s, const std::string& main, std::size_t mark, bool stale) {
    for (int i = 0; i < 6 && s.logText().find("PUBLISH PLAYER default title=", mark) == std::string::npos; ++i) {
        if (i > 0) test_support::pressKeys(s.x, main, {"Escape", "Escape"});
        fileMenuItem(s, main, kPublishForPlayer);
        s.waitForLog("PUBLISH PLAYER default title=", 10s, mark);
    }
    if (!s.waitForLog("PUBLISH PLAYER default title=", 1s, mark)) return "";
    if (!stale) {
        const std::string form = waitForWindow(s, "^Publish for Player$");
        EXPECT_EQ(s.window("^Halcyte$"), "") << "no question before the form of a current scene";
        return form;
    }
    const std::string question = waitForWindow(s, "^Halcyte$");
    if (question.empty()) return "";
    const std::string text = boxText(s, question, "publish anyway?");
    EXPECT_NE(text.find("This scene was prepared by an older Halcyte (stale: "), std::string::npos) << text;
    test_support::pressKeys(s.x, question, {"Return"});
    return waitForWindow(s, "^Publish for Player$");
}

// Return on the form presses Publish. A key the fresh form dropped is sent again, but only while
// the form is still shown: a second key would reach the progress dialog that follows it.
void pressPublish(StudioSession& s, const std::string& form, std::size_t mark) {
    for (int i = 0; i < 10; ++i) {
        if (s.logText().find("PUBLISH PLAYER cameras=", mark) != std::string::npos) return;
        std::string name;
        if (s.x.run("xdotool", {"getwindowname", form}, &name) != 0) return;
        test_support::pressKeys(s.x, form, {"Return"});
        if (s.waitForLog("PUBLISH PLAYER cameras=", 10s, mark)) return;
    }
}

std::string folderHashes(const fs::path& folder) {
    return peers::python("import sys, os, hashlib\nfor r, d, fs in sorted(os.walk(sys.argv[1])):\n"
                         "    for f in sorted(fs):\n        p = os.path.join(r, f)\n"
                         "        print(p, hashlib.sha256(open(p, 'rb').read()).hexdigest())\n",
                         {folder.string()});
}

// A picture of the whole screen, kept beside the test for a look.
void shot(StudioSession& s, const std::string& name) {
    s.x.run("import", {"-window", "root", (fs::path(HALCYTE_TEST_BINARY_DIR) / ("publish-" + name + ".png")).string()});
}

// Where the form's camera list lines and its "Select none" button sit inside it (the form's
// two 540-unit columns at scale 1 on the test display).
constexpr int kCameraLineX = 740, kCameraLineY = 244, kCameraLineStep = 22;
constexpr int kSelectNoneX = 991, kSelectNoneY = 344;
constexpr int kCoverSecondsX = 295, kCoverSecondsY = 269;

std::pair<int, int> originOf(StudioSession& s, const std::string& window) {
    std::string out;
    s.x.run("xdotool", {"getwindowgeometry", "--shell", window}, &out);
    int left = 0, top = 0;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("X=")) left = std::stoi(line.substr(2));
        if (line.starts_with("Y=")) top = std::stoi(line.substr(2));
    }
    return {left, top};
}

void clickIn(StudioSession& s, const std::string& window, int x, int y) {
    const auto [left, top] = originOf(s, window);
    s.x.run("xdotool", {"mousemove", std::to_string(left + x), std::to_string(top + y), "click", "1"});
}

// Which of the four camera lines show as ticked ("1010": the first and third), read from a
// picture of the screen: a ticked line is drawn on the list's warm selection colour, an
// unticked one on its dark grey ("?" for anything else, such as a form not yet painted).
std::string tickedCameraLines(StudioSession& s, const std::string& form) {
    const fs::path png = fs::path(s.home) / "screen.png";
    s.x.run("import", {"-window", "root", png.string()});
    const auto [left, top] = originOf(s, form);
    return peers::python("import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGB')\n"
                         "x, y = int(sys.argv[2]), int(sys.argv[3])\n"
                         "def tick(c):\n"
                         "    if abs(c[0] - 74) < 12 and abs(c[1] - 54) < 12 and abs(c[2] - 34) < 12: return '1'\n"
                         "    return '0' if max(c) < 60 and max(c) - min(c) < 6 else '?'\n"
                         "print(''.join(tick(im.getpixel((x, y + 22 * i))) for i in range(4)))\n",
                         {png.string(), std::to_string(left + kCameraLineX), std::to_string(top + kCameraLineY)});
}

// Polls the form's picture until the camera lines read `expected`.
std::string waitForTicks(StudioSession& s, const std::string& form, const std::string& expected) {
    std::string seen;
    for (int i = 0; i < 30 && seen != expected + "\n"; ++i) {
        seen = tickedCameraLines(s, form);
        if (seen != expected + "\n") std::this_thread::sleep_for(100ms);
    }
    return seen.substr(0, seen.find('\n'));
}

// The ready box: its text once it holds the package path, then Return for Yes (sent again
// while the box has not yet taken keys) until the opener stand-in has recorded one more call.
std::string answerReadyBox(StudioSession& s, const fs::path& opened, const fs::path& package) {
    const std::string box = waitForWindow(s, "^Halcyte$");
    if (box.empty()) return "";
    const std::string shown = boxText(s, box, "The package is ready:");
    const std::size_t calls = cli_test::readFile(opened).size();
    for (int tries = 0; tries < 10 && cli_test::readFile(opened).size() == calls && s.window("^Halcyte$") == box; ++tries) {
        test_support::pressKeys(s.x, box, {"Return"});
        for (int i = 0; i < 30 && cli_test::readFile(opened).size() == calls; ++i) std::this_thread::sleep_for(100ms);
    }
    EXPECT_NE(shown.find("The package is ready:\n" + package.string() + "\n\nSize: "), std::string::npos) << shown;
    EXPECT_NE(shown.find("Show it in the file manager?"), std::string::npos) << shown;
    return shown;
}

std::string numberAfter(const std::string& text, const std::string& key, std::size_t from) {
    const std::size_t at = text.find(key, from);
    if (at == std::string::npos) return "";
    const std::size_t begin = at + key.size();
    return text.substr(begin, text.find_first_not_of("0123456789", begin) - begin);
}

// The sample room with four saved cameras and three scene states, two of them with a ";" and a
// "\\" in their names; without `stamped`, without the stamp its preparation left. Each camera
// carries the 150 x 84 card picture a studio gives its cards (one flat colour each, written by
// Pillow beside the room as cards/<name>.png): the package takes those as its thumbnails, so
// the export renders only its cover.
fs::path writeRoom(const std::string& name, bool stamped = true) {
    const fs::path root = test_support::freshFolder(name);
    const fs::path room = root / "room";
    const fs::path sample = fs::path(HALCYTE_BIN).parent_path().parent_path() / "fixtures" / "interior";
    test_support::copySceneFiles(sample, room);
    if (!stamped) fs::remove(room / "prepare-version.json");
    StudioProject project = storage::loadStudioProject(room / "interior.pstudio");
    project.cameras.clear();
    const std::vector<std::string> names = {"Window", "Entry", "Desk", "Sofa"};
    fs::create_directories(root / "cards");
    peers::python("import sys, os\nfrom PIL import Image\n"
                  "for i, n in enumerate(sys.argv[2:]):\n"
                  "    Image.new('RGB', (150, 84), (40 + 50 * i, 90, 200 - 40 * i)).save(os.path.join(sys.argv[1], n + '.png'))\n",
                  {(root / "cards").string(), names[0], names[1], names[2], names[3]});
    for (const std::string& name : names) {
        CameraBookmark camera;
        camera.name = name;
        const std::string png = cli_test::readFile(root / "cards" / (name + ".png"));
        camera.thumbnailPng.assign(png.begin(), png.end());
        project.cameras.push_back(camera);
    }
    project.sceneStates.clear();
    for (const char* name : {"Day", "Eve;ning", "Night\\Late"}) {
        SceneState state;
        state.name = name;
        project.sceneStates.push_back(state);
    }
    storage::writeStudioProjectFile(room / "interior.pstudio", project);
    return room;
}

}  // namespace

TEST(PublishPlayerProcess, PublishesTheSampleRoomAndShowsTheFolder) {
    StudioSession s;
    ASSERT_TRUE(s.x.running());
    // The export child's renders are the ones read: the viewport rests after its first sample
    // and is not denoised at rest, so a publish sent to the background does not share the
    // machine with a viewport sampling on at normal priority beside the below-normal child. That
    // sample is traced at a quarter of the view's size.
    restViewportAfter(s.home, 1);
    ini_file::writeString(fs::path(s.home) / "config" / "halcyte" / "viewer.ini", "viewer", "idleDenoise", "0");
    s.env["HALCYTE_INTERACTIVE_RESOLUTION"] = "viewport-25";
    const fs::path room = writeRoom("publish-player");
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

    // No key repeat: on a busy machine a held Return would repeat into the form and on into
    // the progress dialog that follows it.
    s.x.run("xset", {"r", "off"});
    // The sample, as the build stamps it, is current: no stale question before the form.
    std::size_t mark = s.logText().size();
    const std::string form = openPublishForm(s, main, mark, false);
    ASSERT_FALSE(form.empty()) << s.logText().substr(mark);
    ASSERT_EQ(waitForTicks(s, form, "1111"), "1111") << "every camera is ticked at first";
    shot(s, "form");  // two columns; "3 moods the client can switch.", "4 of 4 cameras"
    // Select none, then a click on "Window" and one on "Desk".
    clickIn(s, form, kSelectNoneX, kSelectNoneY);
    EXPECT_EQ(waitForTicks(s, form, "0000"), "0000");
    shot(s, "form-no-camera");  // "0 of 4 cameras"
    clickIn(s, form, kCameraLineX, kCameraLineY);
    EXPECT_EQ(waitForTicks(s, form, "1000"), "1000");
    clickIn(s, form, kCameraLineX, kCameraLineY + 2 * kCameraLineStep);
    EXPECT_EQ(waitForTicks(s, form, "1010"), "1010");
    shot(s, "form-two-cameras");  // "2 of 4 cameras"
    pressPublish(s, form, mark);
    ASSERT_TRUE(s.waitForLog("PUBLISH PLAYER start pid=", 60s, mark)) << s.logText().substr(mark);
    const std::string log = s.logText();
    EXPECT_NE(log.find("PUBLISH PLAYER cameras=2 of 4\n", mark), std::string::npos) << log.substr(mark);
    EXPECT_NE(log.find("PUBLISH PLAYER moods states=", mark), std::string::npos) << log.substr(mark);
    // The child's argument array, as the system holds it, while it runs.
    const std::string pid = numberAfter(log, "PUBLISH PLAYER start pid=", mark);
    ASSERT_FALSE(pid.empty()) << log.substr(mark);
    std::string cmdline = cli_test::readFile(fs::path("/proc") / pid / "cmdline");
    fs::path work;
    if (!cmdline.empty()) {
        std::replace(cmdline.begin(), cmdline.end(), '\0', '\n');
        EXPECT_NE(cmdline.find("\n--export-player-package\n"), std::string::npos) << cmdline;
        EXPECT_NE(cmdline.find("\n--states\nDay;Eve\\;ning;Night\\\\Late\n"), std::string::npos) << cmdline;
        EXPECT_EQ(cmdline.find("--lighting-presets"), std::string::npos) << cmdline;
        EXPECT_NE(cmdline.find("\n--cover-seconds\n10\n"), std::string::npos) << cmdline;
        // The work folder and its log lie in the studio's private temp folder.
        const std::string project = cmdline.substr(cmdline.find("\n--export-player-package\n") + 25);
        work = fs::path(project.substr(0, project.find('\n'))).parent_path();
        EXPECT_EQ(fs::status(work).permissions() & fs::perms::all, fs::perms::owner_all) << work;
        EXPECT_EQ(fs::status(work / "publish.log").permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
    }
    // The progress window shows the export's own stage texts, read back from its log: once the
    // export has logged its cover render and the window has shown a cover stage, the picture.
    bool covering = false;
    for (int i = 0; i < 1800 && !covering && !work.empty(); ++i, std::this_thread::sleep_for(100ms))
        covering = cli_test::readFile(work / "publish.log").find(" Cover: rendering (up to 10 s)") != std::string::npos;
    EXPECT_TRUE(covering) << cli_test::readFile(work / "publish.log");
    EXPECT_TRUE(s.waitForLog("stage=\"Cover: rendering", 60s, mark)) << s.logText().substr(mark);
    if (covering) shot(s, "cover-rendering");
    const fs::path package = documents / "room.halcyte";
    ASSERT_TRUE(s.waitForLog("PUBLISH PLAYER exit=0 ", 240s, mark)) << s.logText().substr(mark);
    EXPECT_FALSE(answerReadyBox(s, opened, package).empty()) << s.logText().substr(mark);
    EXPECT_EQ(cli_test::readFile(opened), documents.string() + "\n");
    EXPECT_EQ(peers::python("import sys, zipfile, json\nm = json.loads(zipfile.ZipFile(sys.argv[1]).read('manifest.json'))\n"
                            "print([x['name'] for x in m['cameras']], [x['name'] for x in m['moods']])\n",
                            {package.string()}),
              "['Window', 'Desk'] ['Day', 'Eve;ning', 'Night\\\\Late']\n");
    // The two cameras' thumbnails are their card pictures, byte for byte.
    EXPECT_EQ(peers::python("import sys, os, zipfile, json\nz = zipfile.ZipFile(sys.argv[1])\n"
                            "m = json.loads(z.read('manifest.json'))\n"
                            "print([z.read(x['thumbnail']) == open(os.path.join(sys.argv[2], x['name'] + '.png'), 'rb').read()\n"
                            "       for x in m['cameras']])\n",
                            {package.string(), (room.parent_path() / "cards").string()}),
              "[True, True]\n");

    // A second publish, sent to the background: the status line follows it, a third is refused
    // while it runs, and its end brings the same box.
    mark = s.logText().size();
    const std::string again = openPublishForm(s, main, mark, false);
    ASSERT_FALSE(again.empty()) << s.logText().substr(mark);
    // No camera and a cover of at most a second: the studio, rendering beside it, leaves a
    // below-normal child little of a busy machine.
    ASSERT_EQ(waitForTicks(s, again, "1111"), "1111");
    clickIn(s, again, kSelectNoneX, kSelectNoneY);
    EXPECT_EQ(waitForTicks(s, again, "0000"), "0000");
    clickIn(s, again, kCoverSecondsX, kCoverSecondsY);
    test_support::pressKeys(s.x, again, {"--delay", "100", "End", "BackSpace", "BackSpace", "BackSpace", "1"});
    pressPublish(s, again, mark);
    ASSERT_TRUE(s.waitForLog("PROGRESS DIALOG open title=\"Publish for Player\"", 60s, mark)) << s.logText().substr(mark);
    EXPECT_NE(s.logText().find("PUBLISH PLAYER cameras=0 of 4\n", mark), std::string::npos);
    const std::string againPid = numberAfter(s.logText(), "PUBLISH PLAYER start pid=", mark);
    std::string againArgs = cli_test::readFile(fs::path("/proc") / againPid / "cmdline");
    std::replace(againArgs.begin(), againArgs.end(), '\0', '\n');
    EXPECT_TRUE(againArgs.empty() || againArgs.find("\n--cover-seconds\n1\n") != std::string::npos) << againArgs;
    // The export takes only seconds with a one-second cover: the Return is sent again every
    // second while the export runs, should the window not yet take keys when it first shows.
    for (int i = 0; i < 60 && !s.waitForLog("STATUS MESSAGE text=Publishing for Player in the background...", 1s, mark); ++i) {
        const std::string progress = waitForWindow(s, "^Publish for Player$");
        if (progress.empty() || s.logText().find("PUBLISH PLAYER exit=", mark) != std::string::npos) break;
        // The window's first button, focused when it opens, is "Continue in background".
        test_support::pressKeys(s.x, progress, {"Return"});
    }
    ASSERT_TRUE(s.waitForLog("STATUS MESSAGE text=Publishing for Player in the background...", 5s, mark))
        << s.logText().substr(mark);
    EXPECT_TRUE(s.waitForLog("STATUS MESSAGE text=Publishing for Player: ", 60s, mark)) << s.logText().substr(mark);
    const std::size_t third = s.logText().size();
    std::string refused;
    for (int i = 0; i < 6 && refused.empty() && s.logText().find("PUBLISH PLAYER exit=", mark) == std::string::npos; ++i) {
        if (i > 0) test_support::pressKeys(s.x, main, {"Escape", "Escape"});
        fileMenuItem(s, main, kPublishForPlayer);
        for (int j = 0; j < 100 && refused.empty(); ++j, std::this_thread::sleep_for(100ms)) refused = s.window("^Halcyte$");
    }
    if (s.logText().find("PUBLISH PLAYER exit=", mark) == std::string::npos) {
        ASSERT_FALSE(refused.empty()) << s.logText().substr(mark);
        EXPECT_NE(boxText(s, refused, "already being").find("A package is already being published. Wait for it to finish."),
                  std::string::npos);
        test_support::pressKeys(s.x, refused, {"Return"});
        EXPECT_EQ(s.logText().find("PUBLISH PLAYER default title=", third), std::string::npos) << "no second form";
    }
    ASSERT_TRUE(s.waitForLog("PUBLISH PLAYER exit=0 ", 240s, mark)) << s.logText().substr(mark);
    EXPECT_TRUE(s.waitForLog("STATUS MESSAGE text=Published for Player: room.halcyte", 10s, mark));
    const std::string percent = s.logText().substr(mark);
    const std::size_t line = percent.find("STATUS MESSAGE text=Publishing for Player: ");
    EXPECT_NE(percent.find(" %\n", line), std::string::npos) << percent;
    EXPECT_FALSE(answerReadyBox(s, opened, package).empty()) << s.logText().substr(mark);
    EXPECT_EQ(cli_test::readFile(opened), documents.string() + "\n" + documents.string() + "\n");

    EXPECT_EQ(folderHashes(room), before);
    s.result({"studio", "quit", "--discard"});
}

// The ends of a publish with the real export child: one stopped (SIGSTOP) and then cancelled is
// ended with its group three seconds after the request, reported in the status line only, the
// earlier package left as it was; one killed from outside is reported with its exit code and
// its log, which stays on disk. The room has lost its preparation stamp: each publish first asks
// whether to publish a stale scene anyway.
TEST(PublishPlayerProcess, AStoppedExportIsForcedOnCancelAndAKilledOneNamesItsCode) {
    StudioSession s;
    ASSERT_TRUE(s.x.running());
    // The view is not read: it traces one sample at a quarter of its size and rests undenoised,
    // beside the export children the test stops and kills.
    restViewportAfter(s.home, 1);
    ini_file::writeString(fs::path(s.home) / "config" / "halcyte" / "viewer.ini", "viewer", "idleDenoise", "0");
    s.env["HALCYTE_INTERACTIVE_RESOLUTION"] = "viewport-25";
    const fs::path room = writeRoom("publish-player-ends", false);
    const fs::path documents = fs::path(s.home) / "Documents";
    fs::create_directories(documents);
    const fs::path package = documents / "room.halcyte";
    std::ofstream(package, std::ios::binary) << "the earlier package";
    s.pid = s.result({"studio", "launch", (room / "interior.pstudio").string(), "--log", s.log.string()}).value("pid", 0);
    ASSERT_GT(s.pid, 0) << s.logText();
    ASSERT_EQ(s.result({"studio", "wait", "--frame", "--timeout", "120"})["sceneOpen"], true) << s.logText();
    const std::string main = waitForWindow(s, "^Halcyte");
    ASSERT_FALSE(main.empty());
    s.x.run("xset", {"r", "off"});

    // Stopped, then Cancel (Escape) in the progress window.
    std::size_t mark = s.logText().size();
    std::string form = openPublishForm(s, main, mark, true);
    ASSERT_FALSE(form.empty()) << s.logText().substr(mark);
    pressPublish(s, form, mark);
    ASSERT_TRUE(s.waitForLog("PROGRESS DIALOG open title=\"Publish for Player\"", 60s, mark)) << s.logText().substr(mark);
    const int child = std::atoi(numberAfter(s.logText(), "PUBLISH PLAYER start pid=", mark).c_str());
    ASSERT_GT(child, 0) << s.logText().substr(mark);
    ASSERT_EQ(::kill(-child, SIGSTOP), 0);
    const std::string progress = waitForWindow(s, "^Publish for Player$");
    ASSERT_FALSE(progress.empty());
    // Escape at once, and again should the window not yet have taken keys.
    for (int i = 0; i < 20; ++i) {
        test_support::pressKeys(s.x, progress, {"Escape"});
        if (s.waitForLog("PUBLISH PLAYER cancel requested", 2s, mark)) break;
    }
    ASSERT_TRUE(s.waitForLog("PUBLISH PLAYER cancel requested", 2s, mark)) << s.logText().substr(mark);
    ASSERT_TRUE(s.waitForLog("PUBLISH PLAYER cancelled work_left=0 ", 60s, mark)) << s.logText().substr(mark);
    std::string log = s.logText();
    const std::string forcedAfter = numberAfter(log, "PUBLISH PLAYER cancel forced after_ms=", mark);
    ASSERT_FALSE(forcedAfter.empty()) << log.substr(mark);
    EXPECT_GE(std::stoi(forcedAfter), 3000);
    EXPECT_NE(log.find(" forced=1 ", log.find("PUBLISH PLAYER cancelled work_left=0 ", mark)), std::string::npos);
    EXPECT_TRUE(s.waitForLog("STATUS MESSAGE text=Publishing for Player was canceled; no file was written.", 10s, mark));
    EXPECT_TRUE(test_support::processEndsWithin(child, 10s));
    EXPECT_EQ(cli_test::readFile(package), "the earlier package");
    EXPECT_EQ(s.window("^Halcyte$"), "") << "a cancel shows no box";

    // Killed from outside: no "EXPORT FAILED" line, so the box names the exit code and the log.
    mark = s.logText().size();
    form = openPublishForm(s, main, mark, true);
    ASSERT_FALSE(form.empty()) << s.logText().substr(mark);
    pressPublish(s, form, mark);
    ASSERT_TRUE(s.waitForLog("PUBLISH PLAYER start pid=", 60s, mark)) << s.logText().substr(mark);
    const int second = std::atoi(numberAfter(s.logText(), "PUBLISH PLAYER start pid=", mark).c_str());
    ASSERT_GT(second, 0);
    ASSERT_EQ(::kill(second, SIGKILL), 0);
    ASSERT_TRUE(s.waitForLog("PUBLISH PLAYER exit=137 log=", 60s, mark)) << s.logText().substr(mark);
    log = s.logText();
    const std::size_t at = log.find("PUBLISH PLAYER exit=137 log=", mark) + 28;
    const fs::path publishLog = log.substr(at, log.find(" ms=", at) - at);
    const std::string box = waitForWindow(s, "^Halcyte$");
    ASSERT_FALSE(box.empty()) << s.logText().substr(mark);
    const std::string failure = boxText(s, box, "Log: ");
    EXPECT_NE(failure.find("\nThe export process ended with code 137.\n\nLog: " + publishLog.string()), std::string::npos)
        << failure;
    EXPECT_TRUE(s.waitForLog("STATUS MESSAGE text=Publish for Player failed.", 10s, mark));
    EXPECT_TRUE(fs::is_regular_file(publishLog)) << "the work folder and its log stay";
    EXPECT_EQ(cli_test::readFile(package), "the earlier package");
    test_support::pressKeys(s.x, box, {"Return"});
    s.result({"studio", "quit", "--discard"});
}
