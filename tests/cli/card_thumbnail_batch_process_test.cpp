// Card thumbnails from a background child in a real studio: three cards without thumbnails
// get theirs from a low-priority `halcyte --render … --serve` child while the studio is left
// still, an orbit stops the batch at once and a later batch finishes the job, and the saved
// document carries 150 x 84 pictures (Pillow) while the batch's folder is gone.
#include "studio_session.h"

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
    StudioSession s;
    ASSERT_TRUE(s.x.running());
    s.env.erase("HALCYTE_CARD_THUMBNAILS");
    const cli_test::ProjectFixture project = threeCards();
    const json launched = s.result({"studio", "launch", project.project.string(), "--log", s.log.string()});
    s.pid = launched.value("pid", 0);
    ASSERT_GT(s.pid, 0) << s.logText();

    // Left still: a batch for the three cards starts, its child below normal priority.
    auto [start, at] = lineAfter(s, "CARD THUMBNAILS start cards=3 pid=", 0, 180s);
    ASSERT_FALSE(start.empty()) << s.logText();
    const int child = pidOf(start);
    const std::string ps = niceAndArgs(child);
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

}  // namespace
