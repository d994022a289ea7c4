// The problem report dialog in a real studio under Xvfb, as a new user meets it: Feedback >
// Report a problem... with a note, the names ticked and the preview opened by the desktop's
// opener (a fake that records its argument; Python reads the file); Send to the service's
// stand-in (HTTPS, trusted through the test seams) that answers with a reference, then to one
// that answers only after the foreground wait, then to nobody; and a high-quality render that
// cannot save, after which the report offers that render while the user's privacy choice keeps
// it from leaving on its own.
#include "studio_session.h"
#include "../studio/session_process/window_geometry.h"

#include "platform/os/ini_file.h"
#include "platform/wl/dc.h"
#include "storage/project_file.h"
#include "studio/shell/shell_layout.h"
#include "services/service_peer.h"
#include "support/peer_tools.h"

#include <fstream>
#include <sstream>

namespace {

using namespace studio_test;

const fs::path kSampleProject =
    fs::path(HALCYTE_TEST_BINARY_DIR) / ".." / ".." / "fixtures" / "interior" / "interior.pstudio";

std::string mainWindow(StudioSession& s) {
    std::string out;
    for (int i = 0; i < 300 && out.empty(); ++i) {
        s.x.run("xdotool", {"search", "--onlyvisible", "--name", "^Halcyte"}, &out);
        if (out.empty()) std::this_thread::sleep_for(100ms);
    }
    return out.substr(0, out.find('\n'));
}

// The visible window whose title is exactly `title`, once it has the keyboard focus (keys typed
// before would go elsewhere).
std::string waitForWindow(StudioSession& s, const std::string& title, std::chrono::seconds limit = 30s) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(100ms)) {
        const std::string id = s.window("^" + title + "$");
        std::string focus;
        s.x.run("xdotool", {"getwindowfocus"}, &focus);
        if (!id.empty() && focus.substr(0, focus.find('\n')) == id) return id;
    }
    return {};
}

// Keys as the user presses them, into the window that has the focus.
void press(StudioSession& s, std::vector<std::string> keys) {
    keys.insert(keys.begin(), {"key", "--delay", "120"});
    s.x.run("xdotool", keys);
}

// The log line starting with `prefix` written at or after byte `from`; empty when none.
std::string lineFrom(StudioSession& s, const std::string& prefix, std::size_t from) {
    const std::string text = s.logText();
    const std::size_t at = text.find(prefix, from);
    if (at == std::string::npos) return {};
    return text.substr(at, text.find('\n', at) - at);
}

// Feedback > Report a problem...: the menu bar from Help, one to the left, its first item; the
// dialog with `title`, once it is up. A menu that did not open the dialog is closed and tried
// again.
std::string reportFromMenu(StudioSession& s, const std::string& main, const std::string& title) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        for (int i = 0; i < 100; ++i, std::this_thread::sleep_for(100ms)) {
            std::string focus;
            s.x.run("xdotool", {"getwindowfocus"}, &focus);
            if (focus.substr(0, focus.find('\n')) == main) break;
        }
        press(s, {"alt+h", "Left", "Down", "space"});
        if (std::string dialog = waitForWindow(s, title, 20s); !dialog.empty()) return dialog;
        press(s, {"Escape", "Escape"});
    }
    return {};
}

// What Python finds in the preview file: the byte-order mark, whether every line ends in CR LF,
// whether the note is there, and the line that starts with "redacted:".
std::string readPreview(const fs::path& file, const std::string& note) {
    return peers::tool("python3", {"-c",
                                   "import sys\n"
                                   "b = open(sys.argv[1], 'rb').read()\n"
                                   "print('bom', b.startswith(b'\\xef\\xbb\\xbf'))\n"
                                   "print('crlf', b.count(b'\\n') == b.count(b'\\r\\n') and b.count(b'\\n') > 0)\n"
                                   "t = b[3:].decode('utf-8')\n"
                                   "print('note', sys.argv[2] in t)\n"
                                   "print([l for l in t.split('\\r\\n') if l.startswith('redacted:')][0][:13])\n",
                                   file.string(), note});
}

// The viewport's pixels on the screen now, leaving out its edge (the focus cue) and those inside
// `skip` (a window that was over it); empty when no screenshot could be read.
std::vector<std::uint32_t> viewportPixels(StudioSession& s, const Geometry& main, const Geometry& skip) {
    wl::Rect v = studio::viewportRegion(main.width, main.height, false, 36);  // the animation bar folded
    v = {v.left + 8, v.top + 8, v.right - 8, v.bottom - 8};
    const fs::path png = fs::path(HALCYTE_TEST_BINARY_DIR) / "problem-report-wait.png";  // kept for a look
    s.x.run("import", {"-window", "root", png.string()});
    const std::unique_ptr<wl::Bitmap> image = wl::Bitmap::loadPng(png.string());
    std::vector<std::uint32_t> pixels;
    if (!image) return pixels;
    for (int y = main.top + v.top; y < main.top + v.bottom; ++y)
        for (int x = main.left + v.left; x < main.left + v.right; ++x)
            if (x < skip.left || x >= skip.left + skip.width || y < skip.top || y >= skip.top + skip.height)
                pixels.push_back(image->pixel(x, y));
    return pixels;
}

const char* kSavedMessage =
    "Thank you. The report is saved on this computer and Halcyte sends it as soon as the Halcyte server can take it "
    "(you can keep working; nothing else is needed).";

}  // namespace

TEST(ProblemReportStudioProcess, ANewUserReportsAProblemFromTheFeedbackMenu) {
    StudioSession s;
    ASSERT_TRUE(s.x.running());
    // The test reads the view's picture change while the report is sent: the view draws on,
    // traced at a quarter of its size (as the orbit turns, the picture moves all the same), and
    // is never denoised, which nothing here reads.
    keepEndlessViewportWithoutIdleDenoise(s.home);
    const fs::path work = test_support::freshFolder("problem-report-studio");
    const fs::path hold = work / "answer-now";
    // The first report is answered at once; the second only once the test says so.
    auto peer = std::make_unique<service_test::ServicePeer>(
        "problem_report_studio",
        json::array({{{"status", 200}, {"body", R"({"report_id":"R1"})"}},
                     {{"status", 200}, {"body", R"({"report_id":"R2"})"}, {"holdUntil", hold.string()}}}));
    s.env["HALCYTE_NET_CONNECT_TO"] = peer->route("service.halcyte.example");
    s.env["HALCYTE_NET_EXTRA_CA"] = service_test::trustedAuthority().caPem.string();
    // The account names the service; both Privacy boxes are unticked, as Preferences writes them.
    const fs::path ini = fs::path(s.home) / "data" / "halcyte" / "account" / "account.ini";
    fs::create_directories(ini.parent_path());
    ini_file::writeString(ini, "account", "api", "https://service.halcyte.example");
    ini_file::writeString(ini, "account", "usageStats", "0");
    ini_file::writeString(ini, "account", "autoReports", "0");
    // Nowhere to fall back to when the output folder cannot take the picture.
    std::ofstream(work / "blocked") << "a file, not a folder";
    s.env["HALCYTE_RENDER_FALLBACK_DIR"] = (work / "blocked" / "renders").string();
    s.env["HALCYTE_REPORT_WAIT_S"] = "12";
    const fs::path opened = work / "opened.txt";
    writeFakeProgram(fs::path(s.home) / "bin", "xdg-open", "printf '%s\\n' \"$1\" >> '" + opened.string() + "'\n");

    StudioProject room = storage::loadStudioProject(fs::canonical(kSampleProject));
    room.scenePath = fs::canonical(kSampleProject.parent_path() / "scene.pgr");
    room.finalDenoiserOidn = false;
    room.viewportDenoiser = false;
    room.interactiveResolution = "viewport-25";
    const fs::path project = work / "room.pstudio";
    storage::writeStudioProjectFile(project, room);
    s.pid = s.result({"studio", "launch", project.string(), "--log", s.log.string()}).value("pid", 0);
    ASSERT_GT(s.pid, 0) << s.logText();
    ASSERT_EQ(s.result({"studio", "wait", "--frame", "--timeout", "600"})["sceneOpen"], true) << s.logText();
    const std::string main = mainWindow(s);
    ASSERT_FALSE(main.empty());

    // Feedback > Report a problem...: a user report, a note, names ticked, the preview.
    std::size_t mark = s.logText().size();
    std::string dialog = reportFromMenu(s, main, "Report a problem");
    ASSERT_FALSE(dialog.empty()) << s.logText().substr(mark);
    EXPECT_TRUE(s.waitForLog("REPORT dialog kind=user", 30s, mark)) << s.logText().substr(mark);
    const std::string note = "Orbiting the hall, then it stopped";
    s.x.run("xdotool", {"type", "--delay", "40", note});
    press(s, {"Tab", "space", "Tab", "space"});
    ASSERT_TRUE(s.waitForLog("REPORT preview bytes=", 30s, mark)) << s.logText().substr(mark);
    EXPECT_TRUE(lineFrom(s, "REPORT preview bytes=", mark).ends_with(" redacted=0")) << lineFrom(s, "REPORT preview", mark);
    std::string target;
    for (int i = 0; i < 100 && target.empty(); ++i, std::this_thread::sleep_for(100ms)) target = cli_test::readFile(opened);
    ASSERT_FALSE(target.empty()) << "the desktop's opener was asked to open the preview";
    target.pop_back();
    EXPECT_EQ(fs::path(target).filename(), "Halcyte problem report (preview).txt");
    EXPECT_EQ(fs::path(target).parent_path(), fs::path(s.runtime) / "halcyte") << "the private runtime folder";
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(readPreview(target, note), "bom True\ncrlf True\nnote True\nredacted: no \n");

    // Send (the button after "View what is sent..."): the stand-in has the report and the box names its reference.
    press(s, {"Tab", "space"});
    ASSERT_TRUE(s.waitForLog("REPORT dialog sent ", 30s, mark)) << s.logText().substr(mark);
    const std::string sent = lineFrom(s, "REPORT dialog sent ", mark);
    EXPECT_NE(sent.find(" reference=R1 message=Thank you. The report was sent to Halcyte (reference R1)."), std::string::npos)
        << sent;
    EXPECT_NE(takeMessageBox(s, main, "(reference R1)").find("Thank you. The report was sent to Halcyte (reference R1)."),
              std::string::npos);
    const std::vector<nlohmann::json> requests = peer->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].value("path", ""), "/v1/reports");
    EXPECT_NE(requests[0].value("body", "").find(note), std::string::npos);

    // A service that answers only after the foreground wait (the product's 12 s: under a
    // load of 15 to 30 a 6 s wait ended before the orbit below had drawn a frame): saved on
    // this computer, sent later.
    // Meanwhile the viewport goes on drawing: B starts the demo orbit, and the picture moves
    // (the dialog's place aside, which the closing dialog uncovers) before the wait ends.
    mark = s.logText().size();
    dialog = reportFromMenu(s, main, "Report a problem");
    ASSERT_FALSE(dialog.empty()) << s.logText().substr(mark);
    const Geometry dialogPlace = geometryOf(s.x, dialog), mainPlace = geometryOf(s.x, main);
    std::string focus;
    press(s, {"Tab", "Tab", "Tab", "space"});
    for (int i = 0; i < 300 && peer->requests().size() < 2; ++i) std::this_thread::sleep_for(100ms);
    ASSERT_EQ(peer->requests().size(), 2u) << s.logText().substr(mark);
    // The picture is read before the main window has the focus back: on a busy machine that
    // takes seconds of the wait.
    const std::vector<std::uint32_t> before = viewportPixels(s, mainPlace, dialogPlace);
    for (int i = 0; i < 100 && s.x.run("xdotool", {"getwindowfocus"}, &focus) == 0 && focus.substr(0, focus.find('\n')) != main; ++i)
        std::this_thread::sleep_for(100ms);
    press(s, {"b"});
    bool moved = false;
    for (const auto end = std::chrono::steady_clock::now() + 60s;
         !moved && !before.empty() && std::chrono::steady_clock::now() < end &&
         s.logText().find("REPORT dialog sent ", mark) == std::string::npos;) {
        const std::vector<std::uint32_t> now = viewportPixels(s, mainPlace, dialogPlace);
        moved = !now.empty() && now != before && s.logText().find("REPORT dialog sent ", mark) == std::string::npos;
    }
    EXPECT_TRUE(moved) << "the viewport stood still while the report was being sent";
    ASSERT_TRUE(s.waitForLog("REPORT dialog sent ", 60s, mark)) << s.logText().substr(mark);
    const std::string waited = lineFrom(s, "REPORT dialog sent ", mark);
    EXPECT_NE(waited.find(std::string(" reference= message=") + kSavedMessage), std::string::npos) << waited;
    EXPECT_FALSE(takeMessageBox(s, main, "saved on this computer").empty());
    EXPECT_EQ(peer->requests().size(), 2u) << "the report reached the service, which has not answered yet";
    std::ofstream(hold) << "now";
    EXPECT_TRUE(s.waitForLog(" id=R2", 60s, mark)) << "the upload finished in the background";

    // No service at all: the same message, and the report stays queued.
    peer.reset();
    mark = s.logText().size();
    dialog = reportFromMenu(s, main, "Report a problem");
    ASSERT_FALSE(dialog.empty()) << s.logText().substr(mark);
    press(s, {"Tab", "Tab", "Tab", "space"});
    ASSERT_TRUE(s.waitForLog("REPORT dialog sent ", 60s, mark)) << s.logText().substr(mark);
    const std::string offline = lineFrom(s, "REPORT dialog sent ", mark);
    EXPECT_NE(offline.find(std::string(" reference= message=") + kSavedMessage), std::string::npos) << offline;
    EXPECT_FALSE(takeMessageBox(s, main, "saved on this computer").empty());
    const std::string id = offline.substr(offline.find("id=") + 3, offline.find(' ', offline.find("id=")) - offline.find("id=") - 3);
    EXPECT_TRUE(fs::exists(ini.parent_path() / "outbox" / "reports" / id / "report.json")) << id;

    // A high-quality render whose folder goes away while it renders cannot save: no report
    // leaves on its own (the user said no), and Report a problem now offers that render.
    const fs::path renders = work / "renders";
    fs::create_directories(renders);
    mark = s.logText().size();
    s.result({"studio", "render", "start", "--output", (renders / "hall.png").string(), "--width", "640", "--height", "360",
              "--samples", "64"});
    ASSERT_TRUE(s.waitForLog("RENDER JOB START pid=", 120s, mark)) << s.logText().substr(mark);
    // A file where the folder was: the picture cannot be written there, not even by root.
    fs::remove_all(renders);
    std::ofstream(renders) << "in the way";
    ASSERT_TRUE(s.waitForLog("RENDER NOT SAVED", 300s, mark)) << s.logText().substr(mark);
    dialog = reportFromMenu(s, main, "A render failed");
    ASSERT_FALSE(dialog.empty()) << s.logText().substr(mark);
    EXPECT_TRUE(s.waitForLog("REPORT dialog kind=render", 30s, mark)) << s.logText().substr(mark);
    fs::remove(opened);
    press(s, {"Tab", "Tab", "space"});
    for (int i = 0; i < 100 && !fs::exists(opened); ++i) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(fs::exists(opened)) << s.logText().substr(mark);
    const std::string preview = cli_test::readFile(target);
    EXPECT_NE(preview.find("render failed: "), std::string::npos) << "the render's summary is the report's";
    press(s, {"Escape"});
    EXPECT_TRUE(s.waitForLog("REPORT dialog closed without sending", 30s, mark));
    EXPECT_EQ(s.logText().find("REPORT auto queued", 0), std::string::npos);
}
