// A Direct stream in the real studio on its own X server: a Python host opens the stream
// in the empty studio, the Python producer sends a room of boxes in four batches, and the
// screenshots show the room growing; the host's switch then opens the prepared project.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>

#include "support/live_process.h"
#include "support/peer_tools.h"
#include "support/process_driver.h"
#include "xvfb_server.h"

namespace fs = std::filesystem;
using namespace test_support;

namespace {

const fs::path kSampleFolder = fs::path(HALCYTE_TEST_BINARY_DIR) / ".." / ".." / ".." / "samples" / "interior";

std::uint16_t freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The viewport of the 1600 x 900 shell at 0, 50 (914 x 514 at 343, 216 of its client).
constexpr int kViewX = 343, kViewY = 50 + 216, kViewW = 914, kViewH = 514;

// The viewport sampled on a 24 x 16 grid, saved as a screenshot beside the test.
std::vector<std::uint32_t> viewportGrid(XvfbServer& x, const std::string& name) {
    x.run("import", {"-window", "root", (fs::path(HALCYTE_TEST_BINARY_DIR) / (name + ".png")).string()});
    std::vector<std::uint32_t> grid;
    for (int j = 0; j < 16; ++j)
        for (int i = 0; i < 24; ++i)
            grid.push_back(x.rootPixel(kViewX + 19 + i * kViewW / 24, kViewY + 16 + j * kViewH / 16));
    return grid;
}

// Grid points that differ from the grid's most common colour (the sky behind the boxes)
// by more than a little noise.
int pointsCovered(const std::vector<std::uint32_t>& grid) {
    std::map<std::uint32_t, int> counts;
    for (const std::uint32_t c : grid) ++counts[c & 0xF0F0F0];
    const std::uint32_t background =
        std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    int n = 0;
    for (const std::uint32_t c : grid) {
        int d = 0;
        for (int shift : {0, 8, 16})
            d = std::max(d, std::abs(int((c >> shift) & 0xFF) - int((background >> shift) & 0xFF)));
        n += d > 24 ? 1 : 0;
    }
    return n;
}

}  // namespace

TEST(DirectStudio, AStreamedRoomGrowsOnScreenThenTheHostSwitchesToThePreparedProject) {
    XvfbServer x;
    ASSERT_TRUE(x.running());
    const std::uint16_t port = freeLoopbackPort();
    ProcessOptions options;
    isolateUserFolders(options, freshFolder("direct-studio"));
    options.setEnv["DISPLAY"] = x.display();
    options.setEnv["HALCYTE_LIVE_DIRECT"] = "3";
    LiveProcess studio(halcyteBinary(), {"--live-port=" + std::to_string(port)}, options);
    // The studio's log stays beside the screenshots.
    struct KeepLog {
        LiveProcess& studio;
        ~KeepLog() {
            std::ofstream out(fs::path(HALCYTE_TEST_BINARY_DIR) / "direct-studio.log");
            for (const std::string& line : studio.lines()) out << line << "\n";
        }
    } keepLog{studio};
    ASSERT_TRUE(studio.waitForLine("EMPTY READY localhost:" + std::to_string(port), std::chrono::seconds(60)));

    // 40 boxes of six models along x, sent 10 at a time four seconds apart, seen from the
    // camera the BEGIN record names.
    const fs::path project = fs::canonical(kSampleFolder / "interior.pstudio");
    const std::string view =
        R"({"camera":{"azimuth":0.6,"elevation":0.45,"distance":48,"fieldOfView":50,"focus":[22,3,2]}})";
    ProcessOptions hostOptions;
    hostOptions.timeout = std::chrono::seconds(240);
    auto host = std::async(std::launch::async, [&] {
        return runProcess(peers::resolve("python3"),
                          {std::string(HALCYTE_SOURCE_DIR) + "/tests/peers/live_host.py", std::to_string(port), "direct",
                           std::string(HALCYTE_SOURCE_DIR) + "/tests/peers/ingest_producer.py",
                           freshFolder("direct-studio-stream"), project.string(), "--meshes", "6", "--owners", "0:40",
                           "--batch", "10", "--pause", "4", "--commit", "--complete", "40", "--view", view,
                           "--wait-first-frame"},
                          hostOptions);
    });

    ASSERT_TRUE(studio.waitForLine("DIRECT OPEN", std::chrono::seconds(60)));
    ASSERT_TRUE(studio.waitForLine("DIRECT STREAM begun hints "));
    ASSERT_TRUE(studio.waitForLine("DIRECT READY localhost:" + std::to_string(port)));
    ASSERT_TRUE(studio.waitForLine("DIRECT SESSION first frame "));
    ASSERT_TRUE(studio.waitForLine("DIRECT FIRST PICTURE meshes=6 ", std::chrono::seconds(60)));
    // A few samples into the first ten boxes, before the next batch arrives.
    ASSERT_TRUE(studio.waitForLine("VIEWER STATUS "));
    ASSERT_EQ(studio.waitForLine("DIRECT COMMIT n=2 ", std::chrono::milliseconds(1)), std::nullopt) << "too late";
    const std::vector<std::uint32_t> first = viewportGrid(x, "direct-studio-first");
    ASSERT_TRUE(studio.waitForLine("DIRECT GEOMETRY COMPLETE meshes=6 faces=72 instances=40 ", std::chrono::seconds(60)));
    ASSERT_TRUE(studio.waitForLine("VIEWER IDLE ", std::chrono::seconds(90)));
    const std::vector<std::uint32_t> whole = viewportGrid(x, "direct-studio-whole");
    const int firstCovered = pointsCovered(first), wholeCovered = pointsCovered(whole);
    EXPECT_GT(firstCovered, 8) << "the first picture shows boxes: " << firstCovered;
    EXPECT_GT(wholeCovered, firstCovered + 8) << "the room filled in: " << firstCovered << " then " << wholeCovered;

    // The host's switch opens the prepared project from its files; the stream is over.
    const ProcessResult hostRun = host.get();
    EXPECT_EQ(hostRun.exitCode, 0) << hostRun.out << hostRun.err;
    EXPECT_NE(hostRun.out.find("OK direct"), std::string::npos) << hostRun.out;
    const std::string scene = (project.parent_path() / "scene.pgr").string();
    EXPECT_TRUE(studio.waitForLine("DIRECT SWITCH to the prepared scene seq=1 scene=" + scene));
    EXPECT_TRUE(studio.waitForLine("READY DXR 1.1, 1920x1080, localhost:" + std::to_string(port)));
    EXPECT_TRUE(studio.waitForLine("FIRST FRAME scene=" + scene, std::chrono::seconds(60)));
    // The kept streamed picture fades into the room.
    EXPECT_TRUE(studio.waitForLine("FL KEPT FRAME released ", std::chrono::seconds(30)));
    std::vector<std::uint32_t> switched = viewportGrid(x, "direct-studio-switched");
    int changed = 0;
    for (std::size_t k = 0; k < whole.size(); ++k) changed += switched[k] != whole[k] ? 1 : 0;
    EXPECT_GT(changed, int(whole.size()) / 2) << "the prepared room replaced the stream";
    EXPECT_EQ(studio.finish(SIGTERM), 0);
}
