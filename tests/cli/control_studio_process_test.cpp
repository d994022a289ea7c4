// The control channel as a script meets it: a real studio on a private X server, started
// and driven through `halcyte cli studio …`, with raw request lines for window.post, a
// modal dialog opened through File > Open (a fake zenity answers) and closed by xdotool,
// and the studio closed in the host's place.
#include "studio_session.h"

#include "platform/wl/dc.h"
#include "support/visible_windows.h"

#include <cmath>
#include <cstring>

namespace {

using namespace studio_test;
namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// The mean of two saved viewport pictures' absolute channel differences (0..255); -1 when
// either cannot be read or their sizes differ.
double meanDifference(const fs::path& a, const fs::path& b) {
    const std::unique_ptr<wl::Bitmap> x = wl::Bitmap::loadPng(a.string()), y = wl::Bitmap::loadPng(b.string());
    if (!x || !y || x->width != y->width || x->height != y->height || x->width == 0) return -1;
    double sum = 0;
    for (int row = 0; row < x->height; ++row)
        for (int column = 0; column < x->width; ++column) {
            const std::uint32_t p = x->pixel(column, row), q = y->pixel(column, row);
            for (int shift : {0, 8, 16}) sum += std::abs(static_cast<int>((p >> shift) & 0xFF) - static_cast<int>((q >> shift) & 0xFF));
        }
    return sum / (3.0 * x->width * x->height);
}

// The log's lines from byte `from` on that start with `prefix`.
std::vector<std::string> linesFrom(const std::string& log, std::size_t from, const std::string& prefix) {
    std::vector<std::string> out;
    std::istringstream in(log.substr(std::min(from, log.size())));
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(prefix)) out.push_back(line);
    return out;
}

}  // namespace

TEST(ControlStudioProcess, AStudioDrivenThroughTheCommandLine) {
    StudioSession s;
    ASSERT_TRUE(s.x.running());
    StudioProject record;
    for (const char* name : {"Front", "Hall", "Side", "2", "c4", "c5", "c6", "c7"}) record.cameras.push_back(camera(name));
    record.cameras.push_back(camera("Hidden", "max:camera-9", true));
    const cli_test::ProjectFixture project = cli_test::writeProject("control", record);

    // Started without a scene: the state of an empty studio.
    const json launched = s.result({"studio", "launch", "--log", s.log.string()});
    s.pid = launched.value("pid", 0);
    ASSERT_GT(s.pid, 0) << s.logText();
    const json listed = s.result({"studio", "list"});
    ASSERT_EQ(listed["studios"].size(), 1u);
    EXPECT_EQ(listed["studios"][0]["port"], launched["port"]);
    const std::vector<std::string> stateMembers = {
        "pid", "protocol", "version", "sceneOpen", "emptyState", "scene", "project", "openPending", "cameras",
        "selectedCamera", "selectedCameraName", "output", "viewport", "sceneComplete", "render", "unsavedChanges",
        "dialogOpen"};
    json state = s.result({"studio", "state"});
    EXPECT_EQ(keys(state), stateMembers);
    EXPECT_EQ(state["sceneOpen"], false);
    EXPECT_EQ(state["cameras"], json::array());
    EXPECT_EQ(state["selectedCamera"], -1);
    EXPECT_EQ(state["output"], nullptr);
    EXPECT_EQ(keys(state["viewport"]), (std::vector<std::string>{"samples", "fps", "paused", "statusAgeMs", "snapshotPending"}));
    EXPECT_EQ(s.cli({"studio", "camera", "list"}).out,
              "{\"ok\":false,\"error\":{\"code\":\"no_scene\",\"message\":\"no scene is open in the studio\"}}\n");

    // File > Open brings the project in.
    cli_test::writeFile(s.answerFile, project.project.string() + "\n");
    const std::string main = s.window("^Halcyte$");
    ASSERT_FALSE(main.empty());
    ASSERT_EQ(s.x.run("xdotool", {"key", "--window", main, "ctrl+o"}), 0);
    state = s.result({"studio", "wait", "--timeout", "120"});
    EXPECT_EQ(keys(state), stateMembers);
    EXPECT_EQ(state["sceneOpen"], true);
    EXPECT_EQ(state["cameras"].size(), 9u);
    EXPECT_EQ(state["output"], json::parse(R"({"width":1920,"height":1080,"fromCamera":false})"));

    // Camera lookups: a name before a number, digits up to eight, the hidden host camera.
    struct Lookup {
        std::string text;
        int exit;
        std::string answer;  // the selected camera's name, or the error message
    };
    for (const Lookup& c : std::vector<Lookup>{
             {"front", 0, "Front"},
             {"2", 0, "2"},
             {"007", 0, "c7"},
             {"000000007", 1, "no camera named or numbered '000000007' (9 cameras)"},
             {" 1", 1, "no camera named or numbered ' 1' (9 cameras)"},
             {"-1", 1, "no camera named or numbered '-1' (9 cameras)"},
             {"9", 1, "no camera named or numbered '9' (9 cameras)"},
             {"Hidden", 1, "that camera is hidden in the host"},
             {"1", 0, "Hall"}}) {
        const cli_test::CliRun run = s.cli({"studio", "camera", "select", c.text});
        EXPECT_EQ(run.exitCode, c.exit) << c.text << run.out;
        const json answer = json::parse(run.out, nullptr, false);
        if (c.exit == 0) {
            EXPECT_EQ(answer["result"]["selected"]["name"], c.answer) << c.text;
            EXPECT_EQ(answer["result"]["selected"]["selected"], true) << c.text;
        } else {
            EXPECT_EQ(answer["error"]["message"], c.answer) << c.text;
        }
    }
    EXPECT_NE(s.logText().find("CAMERA ACTIVATE index=1 name=Hall"), std::string::npos);

    // The selected camera's own output size.
    struct Size {
        std::vector<std::string> words;
        int exit;
        std::string answer;  // the output object, or the error message
    };
    for (const Size& c : std::vector<Size>{
             {{"1280", "720"}, 0, R"({"width":1280,"height":720,"fromCamera":true})"},
             {{"0", "0"}, 0, R"({"width":1920,"height":1080,"fromCamera":false})"},
             {{"0", "720"}, 2, "width and height must be 16..8192 (0 0 = the project size)"},
             {{"1280.5", "720"}, 2, "width and height must be whole pixels"},
             {{"8193", "720"}, 2, "width must be a number from 0 to 8192"},
             {{"640", "abc"}, 2, "height must be a number from 0 to 8192"}}) {
        std::vector<std::string> words = {"studio", "resolution", "set"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const cli_test::CliRun run = s.cli(words);
        EXPECT_EQ(run.exitCode, c.exit) << cli_test::joined(words) << run.out;
        const json answer = json::parse(run.out, nullptr, false);
        if (c.exit == 0) {
            EXPECT_EQ(answer["result"]["output"], json::parse(c.answer)) << cli_test::joined(words);
        } else {
            EXPECT_EQ(answer["error"]["message"], c.answer) << cli_test::joined(words);
        }
    }
    EXPECT_NE(s.logText().find("CONTROL RESOLUTION camera=1 size=0x0"), std::string::npos);
    EXPECT_EQ(s.result({"studio", "resolution", "get"}),
              json::parse(R"({"output":{"width":1920,"height":1080,"fromCamera":false},"selectedCamera":1})"));

    // A modal dialog (the message a broken project raises) holds back the commands that change
    // the studio; ping and state still answer. xdotool closes it.
    cli_test::writeFile(fs::path(s.home) / "broken.pstudio", "{\"format\":");
    cli_test::writeFile(s.answerFile, s.home + "/broken.pstudio\n");
    ASSERT_EQ(s.x.run("xdotool", {"key", "--window", main, "ctrl+o"}), 0);
    bool dialog = false;
    for (int i = 0; i < 100 && !dialog; ++i, std::this_thread::sleep_for(100ms)) {
        dialog = s.result({"studio", "state"}).value("dialogOpen", false);
    }
    ASSERT_TRUE(dialog);
    const cli_test::CliRun busy = s.cli({"studio", "camera", "select", "Front"});
    EXPECT_EQ(busy.exitCode, 5);
    EXPECT_EQ(busy.out, "{\"ok\":false,\"error\":{\"code\":\"busy\",\"message\":\"a dialog is open in the studio; close it first\"}}\n");
    EXPECT_EQ(s.result({"studio", "ping"})["pong"], true);
    std::string box;
    for (int i = 0; i < 50 && box.empty(); ++i, std::this_thread::sleep_for(100ms)) {
        std::string out;
        s.x.run("xdotool", {"search", "--onlyvisible", "--name", "^Halcyte$"}, &out);
        std::istringstream lines(out);
        for (std::string w; std::getline(lines, w);)
            if (w != main) box = w;
    }
    ASSERT_FALSE(box.empty());
    // The box closes on the key press, so xdotool's key release finds no window: its exit code says nothing.
    s.x.run("xdotool", {"key", "--window", box, "Escape"});
    for (int i = 0; i < 50 && dialog; ++i, std::this_thread::sleep_for(100ms)) {
        dialog = s.result({"studio", "state"}).value("dialogOpen", true);
    }
    EXPECT_FALSE(dialog);
    EXPECT_EQ(s.cli({"studio", "camera", "select", "Front"}).exitCode, 0);

    // Outside tools' window messages: a diagnostic command reaches the shell; anything
    // else is refused; 0xDA51 closes the studio in the host's place.
    EXPECT_EQ(s.raw("window.post", "{\"command\":6300}"), "{\"ok\":true,\"result\":{\"posted\":true}}\n");
    EXPECT_TRUE(s.waitForLog("LIVE LINK MENU status="));
    for (const char* args : {"{\"command\":6301}", "{\"message\":16}", "{\"command\":6300,\"args\":\"x\"}", "{}",
                             "{\"message\":55889,\"command\":6300}"}) {
        EXPECT_NE(s.raw("window.post", args).find("\"code\":\"bad_args\""), std::string::npos) << args;
    }
    EXPECT_EQ(s.raw("window.post", "{\"message\":55889}"), "{\"ok\":true,\"result\":{\"posted\":true}}\n");
    EXPECT_TRUE(s.waitForLog("SHELL CLOSE replaced by the host"));
    for (int i = 0; i < 300 && ::kill(s.pid, 0) == 0; ++i) std::this_thread::sleep_for(100ms);
    EXPECT_NE(::kill(s.pid, 0), 0) << "the studio still runs";
    EXPECT_FALSE(fs::exists(s.controlFile(".json")));
    EXPECT_EQ(cli_test::readFile(s.controlFile(".exit")), "0\n");
    struct stat st {};
    EXPECT_EQ(::stat(s.controlFile(".exit").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A view that reached its sample limit draws no more frames; a script that waits for a drawn
// view still gets its answer long after the last frame, and the complete scene says so.
TEST(ControlStudioProcess, WaitingForAFrameAnswersForAViewAtRest) {
    StudioSession s;
    ASSERT_TRUE(s.x.running());
    const fs::path config = fs::path(s.home) / "config";
    s.env["XDG_CONFIG_HOME"] = config.string();
    fs::create_directories(config / "halcyte");
    cli_test::writeFile(config / "halcyte" / "viewer.ini", "[viewer]\r\nsampleLimit=3\r\nidleDenoise=0\r\n");
    // A square render in the wider viewport: the render frame widens the traced field of view.
    StudioProject record;
    record.outputWidth = record.outputHeight = 1000;
    const cli_test::ProjectFixture project = cli_test::writeProject("rest", record);

    const json launched = s.result({"studio", "launch", project.project.string(), "--log", s.log.string()});
    s.pid = launched.value("pid", 0);
    ASSERT_GT(s.pid, 0) << s.logText();
    ASSERT_TRUE(s.waitForLog("VIEWER IDLE samples=", 120s)) << s.logText();
    // Past the five seconds a waiting script allows since the view last reported.
    std::this_thread::sleep_for(6s);
    const json state = s.result({"studio", "wait", "--frame", "--timeout", "10"});
    EXPECT_GE(state["viewport"]["samples"].get<int>(), 3);
    EXPECT_LT(state["viewport"]["statusAgeMs"].get<int>(), 5000);
    EXPECT_EQ(state["viewport"]["fps"], 0);
    EXPECT_EQ(state["sceneComplete"], true);
    const std::string log = s.logText();
    EXPECT_NE(log.find("SCENE COMPLETE complete=1 attached=0 direct=0 writer=0"), std::string::npos) << log;
    EXPECT_EQ(log.find("VIEWER IDLE"), log.rfind("VIEWER IDLE")) << "the view rested once and stayed at rest";

    // Post-process edits on the resting view: the exposure through the command line, then
    // colour correction off and on again from the bar's CC button. The picture takes each on
    // the samples it holds and the view stays at rest: a view that traces again writes its
    // status line every second and its samples pass the limit. Back at the first exposure, the
    // picture is the resting one again.
    const fs::path shots = fs::path(HALCYTE_TEST_BINARY_DIR);  // kept for a look
    const std::string main = s.window("^Halcyte");
    ASSERT_FALSE(main.empty());
    s.result({"studio", "viewport", "save", (shots / "rest-view.png").string(), "--wait"});
    const double exposure = s.result({"studio", "lighting", "get"})["lighting"]["exposure"].get<double>();
    const std::size_t edited = s.logText().size();
    s.result({"studio", "lighting", "set", "exposure=" + std::to_string(exposure - 2)});
    EXPECT_TRUE(s.waitForLog("VIEWER IDLE post samples=3", 30s, edited)) << s.logText().substr(edited);
    s.result({"studio", "viewport", "save", (shots / "rest-view-exposed.png").string(), "--wait"});
    std::string geometry;
    s.x.run("xdotool", {"getwindowgeometry", "--shell", main}, &geometry);
    const auto at = [&](const char* key) {
        const std::size_t found = geometry.find(key);
        return found == std::string::npos ? 0 : std::stoi(geometry.substr(found + std::strlen(key)));
    };
    const std::string ccX = std::to_string(at("X=") + 640), ccY = std::to_string(at("Y=") + 87);  // the bar's CC
    for (const char* said : {"STATUS MESSAGE text=Color correction off", "STATUS MESSAGE text=Color correction on."}) {
        const std::size_t clicked = s.logText().size();
        s.x.run("xdotool", {"mousemove", ccX, ccY, "click", "1"});
        EXPECT_TRUE(s.waitForLog(said, 30s, clicked)) << s.logText().substr(clicked);
        EXPECT_TRUE(s.waitForLog("VIEWER IDLE post samples=3", 30s, clicked)) << s.logText().substr(clicked);
    }
    s.result({"studio", "lighting", "set", "exposure=" + std::to_string(exposure)});
    std::this_thread::sleep_for(3s);
    s.result({"studio", "viewport", "save", (shots / "rest-view-restored.png").string(), "--wait"});
    const std::string afterPost = s.logText();
    EXPECT_EQ(linesFrom(afterPost, edited, "VIEWER IDLE post samples=3").size(), 4u) << afterPost.substr(edited);
    EXPECT_EQ(linesFrom(afterPost, edited, "VIEWER STATUS ").size(), 0u) << afterPost.substr(edited);
    EXPECT_EQ(linesFrom(afterPost, edited, "VIEWER IDLE samples=").size(), 0u) << afterPost.substr(edited);
    EXPECT_EQ(s.result({"studio", "state"})["viewport"]["samples"], 3);
    EXPECT_GT(meanDifference(shots / "rest-view.png", shots / "rest-view-exposed.png"), 10.0);
    const double restored = meanDifference(shots / "rest-view.png", shots / "rest-view-restored.png");
    EXPECT_GE(restored, 0.0);
    EXPECT_LT(restored, 0.5);

    // View menu commands that change what the view traces wake it as a moved camera does, and
    // it traces to its limit and rests again: Show render frame (off: the field of view is no
    // longer widened to the frame), 360 preview on, and off again.
    const struct {
        const char* keys;
        const char* shot;
    } commands[] = {{"s Return", "rest-view-render-frame.png"}, {"3", "rest-view-360.png"}, {"3", "rest-view-360-off.png"}};
    for (const auto& c : commands) {
        SCOPED_TRACE(c.shot);
        const std::size_t chosen = s.logText().size();
        // The menu's keys go once it shows.
        std::istringstream in(c.keys);
        std::vector<std::string> keys;
        for (std::string key; in >> key;) keys.push_back(key);
        EXPECT_TRUE(test_support::keysIntoMenu(s.x, [&] { s.x.run("xdotool", {"key", "--window", main, "alt+v"}); }, keys))
            << "the View menu did not open";
        EXPECT_TRUE(s.waitForLog("VIEWER IDLE samples=3 limit=3", 60s, chosen)) << s.logText().substr(chosen);
        s.x.run("import", {"-window", "root", (shots / c.shot).string()});
    }
}

// The session's log wait, as the studio writes its log: a line written in two pieces is found
// once its second piece lands, a line before the mark is not taken for one after it, and a log
// written afresh (a studio started again on the same file) is searched from its start.
TEST(StudioSessionLog, AWaitFindsALineWrittenInPiecesAfterItsMarkAndAfterARestart) {
    StudioSession s;
    const auto append = [&](const std::string& text) { std::ofstream(s.log, std::ios::app) << text << std::flush; };
    append("EARLY LINE x=1\n");
    const std::size_t mark = s.logText().size();
    EXPECT_FALSE(s.waitForLog("EARLY LINE x=1", 1s, mark));

    std::thread writer([&] {
        std::this_thread::sleep_for(100ms);
        append("LATE LI");
        std::this_thread::sleep_for(300ms);
        append("NE x=2\n");
    });
    EXPECT_TRUE(s.waitForLog("LATE LINE x=2", 20s, mark)) << s.logText();
    writer.join();
    EXPECT_FALSE(s.waitForLog("LATE LINE x=3", 1s, mark));

    std::thread restart([&] {
        std::this_thread::sleep_for(300ms);
        std::ofstream(s.log, std::ios::trunc) << "NEW" << std::flush;
        std::this_thread::sleep_for(300ms);
        append(" START\n");
    });
    EXPECT_TRUE(s.waitForLog("NEW START", 20s)) << s.logText();
    restart.join();
}
