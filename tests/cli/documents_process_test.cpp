// Scene and settings documents in the real studio on a private X server: a scene document on
// the command line opens through the file cache and shows its first frame; settings saved
// with this scene apply with no box; the same document again reuses its unpacked copy and
// checks it in the background, warning once when the copy was damaged; the recent files are
// what Python's configparser reads in viewer.ini.
#include "studio_session.h"

#include "support/peer_tools.h"
#include "support/scene_document_writer.h"
#include "support/scene_writer.h"

#include <fstream>
#include <regex>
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

    // Again: the copy is reused and checked in the background.
    mark = s.logText().size();
    s.result({"studio", "open", document.string()});
    ASSERT_TRUE(s.waitForLog("HALCYTE OPEN SCENE ok", 30s, mark)) << s.logText();
    const std::string reused = lastLine(s, "HALCYTE OPEN SCENE ok", mark);
    EXPECT_EQ(field(reused, "cache_hit"), "1");
    EXPECT_EQ(field(reused, "extracted"), "0");
    EXPECT_TRUE(s.waitForLog("HALCYTE VERIFY ok file=" + document.string(), 5s, mark)) << s.logText();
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
