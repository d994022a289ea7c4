// A Live Link host as the studio meets it: a Python process that writes the status file
// named by HALCYTE_LIVE_PENDING and leaves when the studio asks it to cancel. The real
// program on a private X server shows the pending screen, writes the cancel request once,
// notices the host's death and closes the screen on request; screenshots are kept.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

#include "support/live_process.h"
#include "support/process_driver.h"
#include "studio_display.h"
#include "xvfb_server.h"
#include "support/loopback_port.h"

namespace fs = std::filesystem;
using namespace test_support;

namespace {

// The host: writes its status, waits for the cancel request (at most 60 s), then leaves
// without another word, as a host that crashed would.
const char* const kHost = R"(import json, os, sys, time
status, request = sys.argv[1], os.path.join(os.path.dirname(sys.argv[1]), 'live-cancel.request')
with open(status + '.tmp', 'w') as f:
    json.dump({'format': 'HalcyteLivePending', 'host': 'Blender', 'document': 'flat.blend',
               'stage': 'Exporting geometry', 'detail': 'meshes 12 of 40', 'fraction': 0.42,
               'started_unix': time.time() - 65, 'pid': os.getpid()}, f)
os.replace(status + '.tmp', status)
for _ in range(600):
    if os.path.exists(request):
        break
    time.sleep(0.1)
)";

std::string screenshot(XvfbServer& x, const std::string& name) {
    std::string path = (fs::path(HALCYTE_TEST_BINARY_DIR) / name).string();
    x.run("import", {"-window", "root", path});
    return path;
}

// The host, running, once it has written its status file (at most 5 s).
std::unique_ptr<LiveProcess> startHost(const fs::path& home, const fs::path& status) {
    fs::create_directories(status.parent_path());
    std::ofstream(home / "host.py") << kHost;
    auto host = std::make_unique<LiveProcess>("/usr/bin/python3", std::vector<std::string>{(home / "host.py").string(), status.string()},
                                              ProcessOptions{});
    for (int i = 0; i < 100 && !fs::exists(status); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return host;
}

}  // namespace

TEST(LivePendingProcess, ThePendingScreenCancelsAndNoticesTheHostsDeath) {
    XvfbServer x;
    ASSERT_TRUE(x.running());
    const fs::path home = freshFolder("live-pending");
    const fs::path exportFolder = home / "export";
    const fs::path status = exportFolder / "status.json";
    std::unique_ptr<LiveProcess> started = startHost(home, status);
    ASSERT_TRUE(fs::exists(status));
    LiveProcess& host = *started;

    ProcessOptions options = studioOnDisplay(x, home);
    options.setEnv["HALCYTE_LIVE_PENDING"] = status.string();
    LiveProcess studio(halcyteBinary(), {"--live-port=" + std::to_string(test_support::freeLoopbackPort())}, options);
    // The splash shows from the start and closes once the empty studio is on screen.
    ASSERT_TRUE(studio.waitForLine("LIVE SPLASH shown", std::chrono::seconds(30)));
    ASSERT_TRUE(studio.waitForLine("LIVE SPLASH closed", std::chrono::seconds(30)));
    ASSERT_TRUE(studio.waitForLine("EMPTY READY "));
    ASSERT_TRUE(studio.waitForLine("LIVE PENDING start status=" + status.string(), std::chrono::seconds(30)));
    ASSERT_TRUE(studio.waitForLine("LIVE PENDING state=running stage=\"Exporting geometry\" percent=42"));
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    screenshot(x, "live-pending-running.png");

    // Cancel, the screen's one button, under the centre of the 914 x 514 viewport at 343, 198 (the animation bar below it).
    std::string found, window;
    x.run("xdotool", {"search", "--onlyvisible", "--name", "^Halcyte$"}, &found);
    std::istringstream(found) >> window;
    ASSERT_FALSE(window.empty());
    std::string geometry;
    x.run("xdotool", {"getwindowgeometry", "--shell", window}, &geometry);
    int wx = 0, wy = 0;
    std::istringstream lines(geometry);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("X=")) wx = std::stoi(line.substr(2));
        if (line.starts_with("Y=")) wy = std::stoi(line.substr(2));
    }
    const int buttonX = wx + 343 + 457, buttonY = wy + 198 + 109 + 296 - 18;
    x.run("xdotool", {"mousemove", std::to_string(buttonX), std::to_string(buttonY), "click", "1"});
    ASSERT_TRUE(studio.waitForLine("LIVE PENDING cancel requested written=1"));
    x.run("xdotool", {"click", "1"});  // "Canceling…" does not react
    std::ifstream in(exportFolder / "live-cancel.request", std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "cancel\n");

    // The host leaves without answering: the screen says so and offers Close.
    EXPECT_EQ(host.finish(), 0);
    ASSERT_TRUE(studio.waitForLine("LIVE PENDING host_gone pid=", std::chrono::seconds(10)));
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    screenshot(x, "live-pending-host-gone.png");
    x.run("xdotool", {"mousemove", std::to_string(buttonX), std::to_string(buttonY), "click", "1"});
    ASSERT_TRUE(studio.waitForLine("LIVE PENDING closed"));
    std::size_t requests = 0;
    for (const std::string& line : studio.lines()) requests += line.find("LIVE PENDING cancel requested") != std::string::npos;
    EXPECT_EQ(requests, 1u);

    ::kill(studio.pid(), SIGTERM);
    EXPECT_TRUE(studio.waitForLine("EXIT END normal"));
    EXPECT_EQ(studio.finish(), 0);
}

// A host that started its export after the studio: its Live Link "pending" request names the
// status file, and the empty studio shows the host's progress from then on.
TEST(LivePendingProcess, APendingRequestOverLiveLinkShowsTheHostsProgress) {
    XvfbServer x;
    ASSERT_TRUE(x.running());
    const fs::path home = freshFolder("live-pending-request");
    const fs::path status = home / "export" / "status.json";
    std::unique_ptr<LiveProcess> host = startHost(home, status);
    ASSERT_TRUE(fs::exists(status));

    ProcessOptions options = studioOnDisplay(x, home);
    const int port = test_support::freeLoopbackPort();
    LiveProcess studio(halcyteBinary(), {"--live-port=" + std::to_string(port)}, options);
    ASSERT_TRUE(studio.waitForLine("EMPTY READY localhost:" + std::to_string(port), std::chrono::seconds(60)));
    const ProcessResult linked = runProcess("/usr/bin/python3", {std::string(HALCYTE_SOURCE_DIR) + "/tests/peers/live_host.py",
                                                                 std::to_string(port), "pending", status.string()});
    EXPECT_EQ(linked.exitCode, 0) << linked.out << linked.err;
    EXPECT_NE(linked.out.find("OK pending"), std::string::npos) << linked.out;
    ASSERT_TRUE(studio.waitForLine("LIVE PENDING start status=" + status.string(), std::chrono::seconds(30)));
    ASSERT_TRUE(studio.waitForLine("LIVE PENDING state=running stage=\"Exporting geometry\" percent=42"));

    host->finish(SIGTERM);
    ::kill(studio.pid(), SIGTERM);
    EXPECT_TRUE(studio.waitForLine("EXIT END normal"));
    EXPECT_EQ(studio.finish(), 0);
}
