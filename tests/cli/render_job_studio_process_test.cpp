// Final renders in a child of a real studio under Xvfb: `halcyte cli studio render start`
// at another size than the studio's goes to one `halcyte --render` child in a group of its
// own, whose arguments carry an output name with a quote, a backslash and a blank as one
// argument; Pillow reads the picture; the job log starts with the argument line and no job
// file is left. Cancel ends the group at once and leaves no partial file; a SIGKILL of the
// studio takes the group with it; a stopped child is ended by the stall watchdog.
#include "studio_session.h"

#include "app/process/command_line_split.h"
#include "app/process/log_stream.h"
#include "storage/project_file.h"
#include "support/peer_tools.h"
#include "support/sky_camera.h"

#include <fstream>
#include <future>
#include <sstream>
#include <regex>
#include <thread>

namespace {

using namespace studio_test;

const fs::path kSampleProject =
    fs::path(HALCYTE_TEST_BINARY_DIR) / ".." / ".." / "fixtures" / "interior" / "interior.pstudio";

json waitForRender(StudioSession& s, std::uint64_t id) {
    json status;
    for (int i = 0; i < 1200; ++i, std::this_thread::sleep_for(100ms)) {
        status = s.result({"studio", "render", "status"});
        if (status.value("id", std::uint64_t{0}) == id && status.value("done", false) && !status.value("running", true)) break;
    }
    return status;
}

// The processes of group `group` that still run (zombies count as ended).
std::vector<int> liveGroupMembers(int group) {
    std::vector<int> members;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = cli_test::readFile(entry.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string state;
        int parent = 0, pgid = 0;
        fields >> state >> parent >> pgid;
        if (pgid == group && state != "Z") members.push_back(std::stoi(name));
    }
    return members;
}

bool groupEndsWithin(int group, std::chrono::seconds limit) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(50ms)) {
        if (liveGroupMembers(group).empty()) return true;
    }
    return false;
}

std::vector<std::string> commandLine(int pid) {
    const std::string raw = cli_test::readFile("/proc/" + std::to_string(pid) + "/cmdline");
    std::vector<std::string> args;
    for (std::size_t start = 0, end; start < raw.size(); start = end + 1) {
        end = raw.find('\0', start);
        if (end == std::string::npos) end = raw.size();
        args.push_back(raw.substr(start, end - start));
    }
    return args;
}

// The child's pid and its argument line (as the job log should start) from the log's start line.
std::pair<int, std::string> startedJob(const std::string& log, std::size_t from = 0) {
    const std::regex start("RENDER JOB START pid=(\\d+) ([^\\n]+)");
    std::smatch m;
    const std::string tail = log.substr(from);
    if (!std::regex_search(tail, m, start)) return {0, {}};
    return {std::stoi(m[1].str()), log_stream::unescapeValue(m[2].str())};
}

void launch(StudioSession& s, const fs::path& folder, bool studioSize = false) {
    // The view traces at a quarter of its size: its picture is never read here, and it traces
    // anew after every in-studio render.
    s.env["HALCYTE_INTERACTIVE_RESOLUTION"] = "viewport-25";
    StudioProject room = storage::loadStudioProject(fs::canonical(kSampleProject));
    room.scenePath = fs::canonical(kSampleProject.parent_path() / "scene.pgr");
    room.finalDenoiserOidn = false;
    if (studioSize) {
        room.outputWidth = room.outputHeight = 0;
        // The in-studio render traces at the project's 1920 x 1080, where a sample of the room
        // takes seconds on two cores, and a stop traces the sample under way before it saves.
        // Nothing reads its picture: the camera stands high above the room and looks up, so
        // every ray leaves the scene at once and the samples cost a fraction of the room's.
        test_support::lookUpIntoTheSky(room.camera);
    }
    const fs::path project = folder / "room.pstudio";
    storage::writeStudioProjectFile(project, room);
    const json launched = s.result({"studio", "launch", project.string(), "--log", s.log.string()});
    s.pid = launched.value("pid", 0);
    ASSERT_GT(s.pid, 0) << s.logText();
    ASSERT_EQ(s.result({"studio", "wait", "--frame", "--timeout", "600"})["sceneOpen"], true) << s.logText();
}

// Clicks the progress card's Stop and save once the card offers it: a child's card gains the
// button with its first progress; an in-studio render's card shows with it after a sample.
void clickStopAndSave(StudioSession& s, std::size_t from, const char* offered = "RENDER PROGRESS STOP AND SAVE available") {
    ASSERT_TRUE(s.waitForLog(offered, 300s, from)) << s.logText().substr(from);
    // The card's window is mapped a moment after the line on a busy machine.
    std::string card = s.window("Rendering high-quality image");
    for (int i = 0; i < 200 && card.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        card = s.window("Rendering high-quality image");
    }
    ASSERT_FALSE(card.empty());
    std::string geometry;
    s.x.run("xdotool", {"getwindowgeometry", "--shell", card}, &geometry);
    std::smatch at;
    ASSERT_TRUE(std::regex_search(geometry, at, std::regex("X=(-?\\d+)\\nY=(-?\\d+)"))) << geometry;
    // Stop and save sits left of Cancel on the card's button row.
    const int x = std::stoi(at[1].str()) + 480 - 18 - 88 - 8 - 62, y = std::stoi(at[2].str()) + 168 - 18 - 14;
    ASSERT_EQ(s.x.run("xdotool", {"mousemove", std::to_string(x), std::to_string(y), "click", "1"}), 0);
}

TEST(RenderJobStudioProcess, AChildRendersAnOddNameAndCancelAndTheStudiosEndTakeItsGroup) {
    StudioSession s;
    ASSERT_TRUE(s.x.running());
    const fs::path folder = test_support::freshFolder("render-job-studio");
    launch(s, folder);
    if (HasFatalFailure()) return;

    // The children render at a third of the sample project's size, this one with few samples,
    // to its end: what is read of their renders is their size, their files and their process
    // groups, never their pixels.
    const fs::path output = folder / "renders" / "a b\"c\\d.png";
    auto waited = std::async(std::launch::async, [&] {
        return s.result({"studio", "render", "start", "--output", output.string(), "--width", "320", "--height", "180",
                         "--samples", "16", "--wait"});
    });
    ASSERT_TRUE(s.waitForLog("RENDER JOB START pid=", 120s)) << s.logText();
    const auto [child, line] = startedJob(s.logText());
    ASSERT_GT(child, 0);
    const json status = waited.get();
    EXPECT_EQ(status["saved"], true) << status.dump() << s.logText();
    EXPECT_EQ(status["file"], output.string());
    EXPECT_EQ(peers::python("import sys\nfrom PIL import Image\nprint(*Image.open(sys.argv[1]).size)\n", {output.string()}),
              "320 180\n");
    // The job log starts with the argument line; the job's files are gone.
    std::smatch saved;
    const std::string text = s.logText();
    ASSERT_TRUE(std::regex_search(text, saved, std::regex("RENDER JOB SAVED [^\\n]* log=([^\\n]+)")));
    std::ifstream jobLog(log_stream::unescapeValue(saved[1].str()));
    std::string first;
    std::getline(jobLog, first);
    EXPECT_EQ(first, line);
    const std::vector<std::string> argv = command_line::splitArguments(line);
    ASSERT_GE(argv.size(), 4u);
    EXPECT_EQ(argv[3], output.string()) << "the log's line splits back into the arguments";
    EXPECT_FALSE(fs::exists(argv[2])) << "the project copy is removed";

    // The card's Stop and save: the child saves what it has traced. Until then it renders, so
    // its command line and group are read while it surely runs: a child with an end of its
    // own can be gone before the test reads /proc, on a fast machine or a busy one.
    const std::size_t stopAt = s.logText().size();
    const fs::path stopped = folder / "renders" / "stopped \"e\\f.png";
    s.result({"studio", "render", "start", "--output", stopped.string(), "--width", "320", "--height", "180",
              "--samples", "1000000"});
    ASSERT_TRUE(s.waitForLog("RENDER JOB START pid=", 120s, stopAt)) << s.logText().substr(stopAt);
    const int running = startedJob(s.logText(), stopAt).first;
    ASSERT_GT(running, 0);
    // One batch renderer, leading its own group, with the output as one argument.
    const std::vector<std::string> args = commandLine(running);
    EXPECT_EQ(::getpgid(running), running);
    ASSERT_GE(args.size(), 4u) << "the running child's command line";
    EXPECT_EQ(args[1], "--render");
    EXPECT_EQ(args[3], stopped.string());
    const std::string ps = peers::tool("ps", {"-o", "args=", "--ppid", std::to_string(s.pid)});
    EXPECT_EQ(std::count(ps.begin(), ps.end(), '\n'), 1) << ps;
    EXPECT_NE(ps.find(" --render "), std::string::npos) << ps;
    clickStopAndSave(s, stopAt);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(s.waitForLog("RENDER STOP AND SAVE child", 30s, stopAt)) << s.logText().substr(stopAt);
    EXPECT_TRUE(s.waitForLog("RENDER JOB STOP AND SAVE requested", 30s, stopAt));
    const json stoppedStatus = waitForRender(s, 2);
    EXPECT_EQ(stoppedStatus["saved"], true) << stoppedStatus.dump();
    EXPECT_TRUE(s.waitForLog("RENDER PROGRESS RESULT kind=saved", 30s, stopAt));
    EXPECT_EQ(peers::python("import sys\nfrom PIL import Image\nprint(*Image.open(sys.argv[1]).size)\n", {stopped.string()}),
              "320 180\n");

    // Cancel: the group ends at once, nothing is written, no partial file stays.
    const std::size_t before = s.logText().size();
    const fs::path longOutput = folder / "renders" / "long.png";
    s.result({"studio", "render", "start", "--output", longOutput.string(), "--width", "320", "--height", "180",
              "--samples", "1000000"});
    ASSERT_TRUE(s.waitForLog("RENDER JOB START pid=", 120s, before));
    const int longChild = startedJob(s.logText(), before).first;
    ASSERT_TRUE(s.waitForLog("RENDER JOB RESOLUTION ", 120s, before)) << "the child renders";
    EXPECT_EQ(s.result({"studio", "render", "cancel"})["canceled"], true);
    EXPECT_TRUE(groupEndsWithin(longChild, 5s));
    EXPECT_EQ(waitForRender(s, 3)["canceled"], true);
    EXPECT_FALSE(fs::exists(longOutput));
    for (const auto& item : fs::directory_iterator(output.parent_path()))
        EXPECT_NE(item.path().extension(), ".tmp") << item.path();

    // A SIGKILL of the studio takes a running child's group with it.
    const std::size_t again = s.logText().size();
    s.result({"studio", "render", "start", "--output", longOutput.string(), "--width", "320", "--height", "180",
              "--samples", "1000000"});
    ASSERT_TRUE(s.waitForLog("RENDER JOB START pid=", 120s, again));
    const int orphan = startedJob(s.logText(), again).first;
    ASSERT_TRUE(s.waitForLog("RENDER JOB RESOLUTION ", 120s, again));
    ::kill(s.pid, SIGKILL);
    EXPECT_TRUE(groupEndsWithin(orphan, 2s)) << "left: " << liveGroupMembers(orphan).size();
}

TEST(RenderJobStudioProcess, StopAndSaveOfAnInStudioRenderSavesItThere) {
    StudioSession s;
    ASSERT_TRUE(s.x.running());
    const fs::path folder = test_support::freshFolder("render-job-in-studio");
    launch(s, folder, true);
    if (HasFatalFailure()) return;
    const fs::path output = folder / "in-studio.png";
    s.result({"studio", "render", "start", "--output", output.string(), "--samples", "100000"});
    clickStopAndSave(s, 0, "RENDER PROGRESS SHOW");
    if (HasFatalFailure()) return;
    EXPECT_TRUE(s.waitForLog("RENDER STOP AND SAVE in-process samples=", 60s)) << s.logText();
    EXPECT_EQ(waitForRender(s, 1)["saved"], true);
    EXPECT_TRUE(s.waitForLog("RENDER PROGRESS RESULT kind=saved", 60s));
    EXPECT_EQ(s.logText().find("RENDER JOB START"), std::string::npos) << "no child";
    EXPECT_EQ(peers::python("import sys\nfrom PIL import Image\nprint(*Image.open(sys.argv[1]).size)\n", {output.string()}),
              "1920 1080\n");
    const json quit = s.result({"studio", "quit", "--discard", "--wait", "--timeout", "300"});
    EXPECT_EQ(quit.value("exitCode", -1), 0) << quit.dump();
}

TEST(RenderJobStudioProcess, AStoppedChildIsEndedByTheStallWatchdog) {
    StudioSession s;
    ASSERT_TRUE(s.x.running());
    s.env["HALCYTE_RENDER_STALL_SECONDS"] = "2";
    const fs::path opened = fs::path(s.home) / "opened.txt";
    writeFakeProgram(fs::path(s.home) / "bin", "xdg-open", "printf '%s' \"$1\" > '" + opened.string() + "'\n");
    const fs::path folder = test_support::freshFolder("render-job-stall");
    launch(s, folder);
    if (HasFatalFailure()) return;
    s.result({"studio", "render", "start", "--output", (folder / "stalled.png").string(), "--width", "320", "--height",
              "180", "--samples", "1000000"});
    ASSERT_TRUE(s.waitForLog("RENDER JOB START pid=", 120s));
    const int child = startedJob(s.logText()).first;
    ASSERT_TRUE(s.waitForLog("RENDER JOB RESOLUTION ", 120s));
    ::kill(child, SIGSTOP);
    EXPECT_TRUE(s.waitForLog("RENDER JOB STALLED seconds=2 limit=2", 30s)) << s.logText();
    const json status = waitForRender(s, 1);
    EXPECT_EQ(status["saved"], false);
    EXPECT_NE(status.value("error", "").find("no progress for 2 s"), std::string::npos) << status.dump();
    EXPECT_TRUE(groupEndsWithin(child, 5s));
    EXPECT_TRUE(s.waitForLog("REPORT auto queued id=loc_", 10s));
    EXPECT_TRUE(std::regex_search(s.logText(), std::regex("REPORT auto queued id=loc_[0-9a-f]{16} kind=render\n")))
        << s.logText();

    // The Failed card's Open log shows the log's folder through the desktop's opener.
    ASSERT_TRUE(s.waitForLog("RENDER PROGRESS RESULT kind=failed", 10s));
    std::smatch logMatch;
    const std::string text = s.logText();
    ASSERT_TRUE(std::regex_search(text, logMatch, std::regex("RENDER JOB FAILED [^\\n]* log=([^\\n]+)")));
    const fs::path jobLog = log_stream::unescapeValue(logMatch[1].str());
    const std::string card = s.window("Render not saved");
    ASSERT_FALSE(card.empty());
    std::string geometry;
    s.x.run("xdotool", {"getwindowgeometry", "--shell", card}, &geometry);
    std::smatch at;
    ASSERT_TRUE(std::regex_search(geometry, at, std::regex("X=(-?\\d+)\\nY=(-?\\d+)\\nWIDTH=\\d+\\nHEIGHT=(\\d+)"))) << geometry;
    // Open log (112 wide) left of Close (88), on the bottom row.
    const int x = std::stoi(at[1].str()) + 480 - 18 - 88 - 8 - 56;
    const int y = std::stoi(at[2].str()) + std::stoi(at[3].str()) - 18 - 14;
    ASSERT_EQ(s.x.run("xdotool", {"mousemove", std::to_string(x), std::to_string(y), "click", "1"}), 0);
    for (int i = 0; i < 100 && !fs::exists(opened); ++i) std::this_thread::sleep_for(100ms);
    EXPECT_EQ(cli_test::readFile(opened), jobLog.parent_path().string()) << s.logText();
    const json quit = s.result({"studio", "quit", "--discard", "--wait", "--timeout", "300"});
    EXPECT_EQ(quit.value("exitCode", -1), 0) << quit.dump();
}

}  // namespace
