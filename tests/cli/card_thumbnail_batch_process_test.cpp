// Card thumbnails from a background child in a real studio: three cards without thumbnails
// get theirs from a low-priority `halcyte --render … --serve` child while the studio is left
// still, an orbit stops the batch at once and a later batch finishes the job, and the saved
// document carries 150 x 84 pictures (Pillow) while the batch's folder is gone. A studio that
// is starting (the start gate held) and a GPU without memory to spare hold batches back. The
// log window opens from the status bar's counters with the scene audit on top; its search
// and Copy put exactly what it shows on the clipboard.
#include "studio_session.h"

#include "support/live_process.h"
#include "support/peer_tools.h"

#include <regex>

namespace {

using namespace studio_test;

// Three cards around the two cubes, none with a thumbnail; the view is none of them.
cli_test::ProjectFixture threeCards() {
    StudioProject record;
    for (float azimuth : {2.0f, 0.6f, 1.2f}) {
        CameraBookmark c = camera("Card " + std::to_string(record.cameras.size() + 1));
        c.camera.azimuth = azimuth;
        c.camera.elevation = 0.5f;
        c.camera.distance = 7;
        c.camera.focus = {1.5f, 0.5f, 0.5f};
        record.cameras.push_back(c);
    }
    record.camera = record.cameras[0].camera;
    record.camera.azimuth = 3.0f;
    return cli_test::writeProject("card-batch", record);
}

// The line holding `text` at or after byte `from` (waiting for it), and where it ends.
std::pair<std::string, std::size_t> lineAfter(const StudioSession& s, const std::string& text, std::size_t from,
                                              std::chrono::seconds limit) {
    if (!s.waitForLog(text, limit, from)) return {{}, from};
    const std::string log = s.logText();
    const std::size_t at = log.find(text, from), end = log.find('\n', at);
    return {log.substr(at, end - at), end == std::string::npos ? log.size() : end + 1};
}

int pidOf(const std::string& startLine) {
    std::smatch m;
    return std::regex_search(startLine, m, std::regex("pid=(\\d+)")) ? std::stoi(m[1]) : 0;
}

// "<niceness> <command line>" of a process, empty when it is gone.
std::string niceAndArgs(int pid) {
    test_support::ProcessResult r =
        test_support::runProcess("/bin/ps", {"-o", "ni=,args=", "-p", std::to_string(pid)});
    std::string out = r.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out.substr(std::min(out.find_first_not_of(' '), out.size()));
}

bool gone(int pid) {
    for (int i = 0; i < 100; ++i, std::this_thread::sleep_for(100ms))
        if (::kill(pid, 0) != 0) return true;
    return false;
}

bool folderGone(const fs::path& folder) {
    for (int i = 0; i < 100; ++i, std::this_thread::sleep_for(100ms))
        if (!fs::exists(folder)) return true;
    return false;
}

TEST(CardThumbnailBatchProcess, StillCardsGetThumbnailsAndAnOrbitStopsTheBatch) {
    // About 40 s, almost all of it waiting with a resting view: the first batch starts after 3 s
    // of stillness, and the later one no sooner than 30 s after it, which the test checks.
    StudioSession s;
    ASSERT_TRUE(s.x.running());
    s.env["HALCYTE_CARD_THUMBNAILS"] = "1";  // batches on for this studio
    restViewportAfter(s.home, 16);           // the batch child's pictures are the ones read
    // The view (its rests before and after the orbit) traces at a quarter of its size: the
    // batch child renders the cards at its own resolution.
    s.env["HALCYTE_INTERACTIVE_RESOLUTION"] = "viewport-25";
    // The studio listens for a host, so the scene it opened would hold batches back for the
    // 20 s of live quiet; a still studio is what this test is about, and the second batch still
    // waits its 30 s after the first.
    s.env["HALCYTE_CARD_THUMBNAILS_LIVE_QUIET"] = "0";
    const cli_test::ProjectFixture project = threeCards();
    const json launched = s.result({"studio", "launch", project.project.string(), "--log", s.log.string()});
    s.pid = launched.value("pid", 0);
    ASSERT_GT(s.pid, 0) << s.logText();

    // Left still: a batch for the three cards starts, its child below normal priority.
    auto [start, at] = lineAfter(s, "CARD THUMBNAILS start cards=3 pid=", 0, 180s);
    ASSERT_FALSE(start.empty()) << s.logText();
    const auto firstStartSeen = std::chrono::steady_clock::now();
    const int child = pidOf(start);
    // Right after the start line the child may still be in exec, where its arguments read empty.
    std::string ps = niceAndArgs(child);
    for (int i = 0; i < 50 && ps.find(" --render ") == std::string::npos; ++i) {
        std::this_thread::sleep_for(100ms);
        ps = niceAndArgs(child);
    }
    EXPECT_TRUE(ps.starts_with("10 ")) << ps;
    EXPECT_NE(ps.find(" --render "), std::string::npos) << ps;
    EXPECT_NE(ps.find(" 16 --serve --oidn --resolution 300x168 --max-texture-size 512"), std::string::npos) << ps;
    const std::size_t unused = ps.find("unused.png");
    ASSERT_NE(unused, std::string::npos) << ps;
    const std::size_t word = ps.rfind(' ', unused) + 1;
    const fs::path firstFolder = fs::path(ps.substr(word, unused - word)).parent_path();
    EXPECT_NE(firstFolder.string().find("/card-thumbnails/"), std::string::npos) << ps;

    // An orbit in the viewport stops it and ends the child.
    const std::string window = s.window("Halcyte");
    s.x.run("xdotool", {"mousemove", "--window", window, "700", "400", "mousedown", "1", "mousemove_relative", "--",
                        "60", "10", "mouseup", "1"});
    auto [stop, afterStop] = lineAfter(s, "CARD THUMBNAILS stop reason=", at, 60s);
    EXPECT_NE(stop.find("reason=view-changed"), std::string::npos) << stop;
    EXPECT_TRUE(gone(child));
    EXPECT_TRUE(folderGone(firstFolder)) << firstFolder;

    // Still again: a later batch takes up what is left and finishes it.
    auto [again, atAgain] = lineAfter(s, "CARD THUMBNAILS start cards=", afterStop, 180s);
    ASSERT_FALSE(again.empty()) << s.logText().substr(afterStop);
    // No sooner than 30 s after the first start. The first start may have been seen late under
    // load (up to a second here), which shortens the gap measured; a batch that ignored the
    // rule would start again within seconds of the stop.
    EXPECT_GE(std::chrono::steady_clock::now() - firstStartSeen, 29000ms);
    auto [finished, end] = lineAfter(s, "CARD THUMBNAILS stop reason=", atAgain, 300s);
    EXPECT_NE(finished.find("reason=finished"), std::string::npos) << s.logText().substr(atAgain);
    const std::string log = s.logText();
    std::size_t stored = 0;
    for (std::size_t p = 0; (p = log.find("\nCARD THUMBNAIL name=", p)) != std::string::npos; ++p) ++stored;
    EXPECT_EQ(stored, 3u) << log.substr(at);
    EXPECT_TRUE(gone(pidOf(again)));

    const fs::path file = project.folder / "saved.halcyte";
    s.result({"studio", "save", file.string()});
    EXPECT_EQ(peers::python("import sys, zipfile, json, base64, io\n"
                            "from PIL import Image\n"
                            "project = json.loads(zipfile.ZipFile(sys.argv[1]).read('settings/project.pstudio'))\n"
                            "for c in project['cameras']:\n"
                            "    im = Image.open(io.BytesIO(base64.b64decode(c.get('thumbnailPng', ''))))\n"
                            "    print(c['name'], im.size)\n",
                            {file.string()}),
              "Card 1 (150, 84)\nCard 2 (150, 84)\nCard 3 (150, 84)\n");
}

// A log window's geometry and title.
struct Shown {
    std::string id, title;
    int left = 0, top = 0, width = 0, height = 0;
};
Shown geometry(StudioSession& s, const std::string& id) {
    Shown w;
    w.id = id;
    std::string out;
    s.x.run("xdotool", {"getwindowgeometry", "--shell", id}, &out);
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("X=")) w.left = std::stoi(line.substr(2));
        if (line.starts_with("Y=")) w.top = std::stoi(line.substr(2));
        if (line.starts_with("WIDTH=")) w.width = std::stoi(line.substr(6));
        if (line.starts_with("HEIGHT=")) w.height = std::stoi(line.substr(7));
    }
    s.x.run("xdotool", {"getwindowname", id}, &w.title);
    while (!w.title.empty() && w.title.back() == '\n') w.title.pop_back();
    return w;
}

// Waits until the log window's title holds `text`.
bool logTitleHolds(StudioSession& s, const std::string& text) {
    for (int i = 0; i < 100; ++i, std::this_thread::sleep_for(100ms)) {
        const std::string id = s.window("Log  [(]");
        if (!id.empty() && geometry(s, id).title.find(text) != std::string::npos) return true;
    }
    return false;
}

std::string clipboard(StudioSession& s) {
    std::string out;
    s.x.run("xclip", {"-selection", "clipboard", "-o"}, &out);
    return out;
}

TEST(CardThumbnailBatchProcess, LogWindowWithTheSceneAuditAndBatchesHeldBack) {
    StudioSession s;
    ASSERT_TRUE(s.x.running());
    s.env["HALCYTE_CARD_THUMBNAILS"] = "1";  // batches on for this studio
    // 400 MB of budget cannot leave the studio's use plus 512 MB spare.
    s.env["HALCYTE_SGPU_ADAPTERS"] = "Test GPU,vram_mb=400,budget_mb=400";
    restViewportAfter(s.home, 16);
    s.env["HALCYTE_INTERACTIVE_RESOLUTION"] = "viewport-25";  // the view's picture is not read
    // The studio listens for a host, so the scene it opened would hold batches back for the 20 s
    // of live quiet, behind which the held gate would go unseen (and the skip would wait those
    // 20 s out): the gate and the GPU's memory are what this test holds batches back with.
    s.env["HALCYTE_CARD_THUMBNAILS_LIVE_QUIET"] = "0";
    const cli_test::ProjectFixture project = threeCards();
    const fs::path sceneFolder = project.scene.parent_path();
    cli_test::writeFile(sceneFolder / "material-audit.json",
                        R"({"missing":["/maps/wood.png: [Errno 2] No such file"],)"
                        R"("material_resolution":[{"resolved":"Glass@7","issues":[)"
                        R"({"severity":"unsupported","code":"transparent-shadows-unsupported","message":"solid shadow"}]}]})");
    cli_test::writeFile(sceneFolder / "light-audit.json", R"({"unsupported":[{"type":"IES","name":"Spot 1"}]})");

    // Another studio is starting: it holds the start gate.
    const fs::path gate = fs::path(s.runtime) / "halcyte" / "HalcyteViewerStarting.lock";
    auto holder = std::make_unique<test_support::LiveProcess>(
        peers::resolve("python3"),
        std::vector<std::string>{"-c",
                                 "import fcntl, os, sys, time\n"
                                 "os.makedirs(os.path.dirname(sys.argv[1]), mode=0o700, exist_ok=True)\n"
                                 "f = open(sys.argv[1], 'a')\n"
                                 "fcntl.flock(f, fcntl.LOCK_SH)\n"
                                 "print('HELD', flush=True)\n"
                                 "time.sleep(600)\n",
                                 gate.string()});
    ASSERT_TRUE(holder->waitForLine("HELD", 30s).has_value());

    const json launched = s.result({"studio", "launch", project.project.string(), "--log", s.log.string()});
    s.pid = launched.value("pid", 0);
    ASSERT_GT(s.pid, 0) << s.logText();
    ASSERT_TRUE(s.waitForLog("LOG AUDIT entries=3 detail_lines=1", 120s)) << s.logText();
    ASSERT_TRUE(s.waitForLog("FIRST FRAME scene=", 120s)) << s.logText();
    const auto firstFrameSeen = std::chrono::steady_clock::now();

    // The status bar's counters open the log: the audit on top.
    const Shown main = geometry(s, s.window("Halcyte"));
    s.x.run("xdotool", {"mousemove", "--window", main.id, "45", std::to_string(main.height - 8), "click", "1"});
    ASSERT_TRUE(logTitleHolds(s, " shown of ")) << s.logText();
    const Shown log = geometry(s, s.window("Log  [(]"));
    auto press = [&](int x, int y) {
        s.x.run("xdotool", {"mousemove", "--window", log.id, std::to_string(x), std::to_string(y), "click", "1"});
    };
    press(log.width - 48, 21);  // Copy: every line
    std::string all;
    for (int i = 0; i < 50 && all.empty(); ++i, std::this_thread::sleep_for(100ms)) all = clipboard(s);
    const std::vector<std::string> audit = {
        "  ERROR  Missing texture: /maps/wood.png\r\n",
        "  WARN   Material Glass: glass or water casts a solid shadow (light through refractive surfaces is not "
        "supported yet).\r\n",
        "  WARN   Light Spot 1: this light type is not supported (IES).\r\n"};
    std::size_t at = 0;
    for (const std::string& line : audit) {
        EXPECT_EQ(all.find(line), at + 8) << all;
        at += 8 + line.size();
    }

    // Search "spot": only that line is shown and copied.
    press(180, 21);
    s.x.run("xdotool", {"type", "--delay", "40", "SPOT"});
    ASSERT_TRUE(logTitleHolds(s, "(1 shown of ")) << geometry(s, log.id).title;
    press(log.width - 48, 21);
    std::string found;
    for (int i = 0; i < 50 && (found.empty() || found == all); ++i, std::this_thread::sleep_for(100ms))
        found = clipboard(s);
    EXPECT_EQ(found.substr(std::min<std::size_t>(8, found.size())), audit[2]);

    // Clear empties the log.
    press(log.width - 224, 21);
    EXPECT_TRUE(logTitleHolds(s, "(0 shown of 0)")) << geometry(s, log.id).title;

    // While the gate is held no batch starts, though the view has been still for the 3 s after
    // which one would (the log window is not the main window, so its clicks hold nothing back);
    // once the gate is free the GPU's memory refuses one.
    std::this_thread::sleep_until(firstFrameSeen + 4s);
    EXPECT_EQ(s.logText().find("CARD THUMBNAILS"), std::string::npos);
    const std::size_t released = s.logText().size();
    holder.reset();
    EXPECT_TRUE(s.waitForLog("CARD THUMBNAILS skipped reason=gpu-memory", 60s, released)) << s.logText().substr(released);
    EXPECT_EQ(s.logText().find("CARD THUMBNAILS start"), std::string::npos);
}

}  // namespace
