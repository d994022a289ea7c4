// The environment source in a real studio on a private X server: a project that keeps the
// sun and sky in the studio, a host (tests/peers/live_host.py) sending its sun and sky, and
// the ENVIRONMENT STATE line that an outside tool asks for through window.post.
#include <fstream>

#include "studio_session.h"
#include "support/loopback_port.h"
#include "support/peer_tools.h"
#include "support/process_driver.h"

namespace {

using namespace studio_test;

}  // namespace

// The view rests at its sample limit first: the host's requests, each answered after its
// frame, change nothing in the picture and are answered with the resting one, no sample past
// the limit traced for them; one that hides an object is traced anew up to the limit.
TEST(EnvironmentSourceProcess, HostDeltasKeptAsideWhileTheStudioOwnsTheSky) {
    StudioSession s;
    ASSERT_TRUE(s.x.running());
    const fs::path config = fs::path(s.home) / "config";
    s.env["XDG_CONFIG_HOME"] = config.string();
    fs::create_directories(config / "halcyte");
    cli_test::writeFile(config / "halcyte" / "viewer.ini", "[viewer]\r\nsampleLimit=3\r\nidleDenoise=0\r\n");
    StudioProject record;
    record.environmentSource = "halcyte";
    const cli_test::ProjectFixture project = cli_test::writeProject("environment-source", record);
    std::ofstream(project.scene.parent_path() / "host-environment.json")
        << R"({"format":"HalcyteHostEnvironment","version":1,"host":"3dsmax","sun":true,"sky":true})";
    const std::uint16_t port = test_support::freeLoopbackPort();
    const json launched = s.result(
        {"studio", "launch", project.project.string(), "--live-port", std::to_string(port), "--log", s.log.string()});
    s.pid = launched.value("pid", 0);
    ASSERT_GT(s.pid, 0) << s.logText();
    ASSERT_TRUE(s.waitForLog("FIRST FRAME scene=", 120s)) << s.logText();
    EXPECT_TRUE(s.waitForLog("ENVIRONMENT SOURCE host=3dsmax sun=1 sky=1 choice=halcyte owner=halcyte")) << s.logText();
    ASSERT_TRUE(s.waitForLog("VIEWER IDLE samples=3 limit=3", 120s)) << s.logText();
    const std::size_t rested = s.logText().size();

    test_support::ProcessOptions hostOptions;
    hostOptions.timeout = std::chrono::seconds(120);
    const test_support::ProcessResult host = test_support::runProcess(
        peers::resolve("python3"),
        {std::string(HALCYTE_SOURCE_DIR) + "/tests/peers/live_host.py", std::to_string(port), "environment", "3"},
        hostOptions);
    EXPECT_EQ(host.exitCode, 0) << host.out << host.err;
    EXPECT_TRUE(s.waitForLog("LIVE LOCK buffered environment delta count=3 (environment set in Halcyte)")) << s.logText();
    std::istringstream answered(s.logText().substr(rested));
    int frames = 0;
    for (std::string line; std::getline(answered, line);) {
        if (!line.starts_with("LIVE FRAME rendered ")) continue;
        ++frames;
        EXPECT_NE(line.find(" samples=3"), std::string::npos) << line;
    }
    EXPECT_EQ(frames, 3) << s.logText().substr(rested);
    // The view did not trace again: it rests once (a trace would rest a second time at its
    // limit) and a status line written after the rest (its once-a-second timer may fall just
    // after it on a crowded machine) still counts the three samples it rests at.
    std::istringstream afterRest(s.logText().substr(rested));
    for (std::string line; std::getline(afterRest, line);) {
        EXPECT_FALSE(line.starts_with("VIEWER IDLE ")) << "the view traced again: " << line;
        if (line.starts_with("VIEWER STATUS ")) {
            EXPECT_NE(line.find(" samples=3 "), std::string::npos) << "the view traced again: " << line;
        }
    }

    EXPECT_EQ(s.raw("window.post", "{\"command\":4912}"), "{\"ok\":true,\"result\":{\"posted\":true}}\n");
    EXPECT_TRUE(s.waitForLog("ENVIRONMENT STATE known=1 sun=1 sky=1 choice=halcyte owner=halcyte linked=")) << s.logText();
    EXPECT_NE(s.logText().find(" kept_aside=3 "), std::string::npos) << s.logText();
    EXPECT_EQ(s.logText().find("ENVIRONMENT SOURCE host values applied"), std::string::npos);

    // A host's edit that the picture must show (an object hidden) is traced: its frame starts
    // the samples again, and the view traces on to its limit and rests there again.
    const std::size_t hidden = s.logText().size();
    const test_support::ProcessResult hide = test_support::runProcess(
        peers::resolve("python3"), {std::string(HALCYTE_SOURCE_DIR) + "/tests/peers/live_host.py", std::to_string(port), "hide", "1"},
        hostOptions);
    EXPECT_EQ(hide.exitCode, 0) << hide.out << hide.err;
    EXPECT_TRUE(s.waitForLog("LIVE FRAME rendered seq=", 60s, hidden)) << s.logText().substr(hidden);
    EXPECT_TRUE(s.waitForLog("VIEWER IDLE samples=3 limit=3", 60s, hidden)) << s.logText().substr(hidden);
    ::kill(s.pid, SIGTERM);
}
