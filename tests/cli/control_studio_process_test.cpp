// The control channel as a script meets it: a real studio on a private X server, started
// and driven through `halcyte cli studio …`, with raw request lines for window.post, a
// modal dialog opened through File > Open (a fake zenity answers) and closed by xdotool,
// and the studio closed in the host's place.
#include "studio_session.h"

namespace {

using namespace studio_test;
namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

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
    cli_test::writeFile(config / "halcyte" / "viewer.ini", "[viewer]\r\nsampleLimit=3\r\n");
    const cli_test::ProjectFixture project = cli_test::writeProject("rest", StudioProject());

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
