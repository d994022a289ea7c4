// The local HTTP API of a real studio, asked with curl: readiness, the status counters of a
// fresh studio, an open request that the studio runs and then reports, and a web page's
// request refused.
#include "cli_test_support.h"

#include "support/live_process.h"
#include "support/peer_tools.h"
#include "support/loopback_port.h"
#include "studio_display.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// curl's status code and body.
std::pair<std::string, std::string> curl(std::uint16_t port, const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"-s", "-o", "-", "-w", "\n%{http_code}"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("http://127.0.0.1:" + std::to_string(port) + (extra.empty() ? "/ping" : "/command"));
    const test_support::ProcessResult r = test_support::runProcess(peers::resolve("curl"), args);
    const std::size_t cut = r.out.rfind('\n');
    return {r.out.substr(cut + 1), r.out.substr(0, cut)};
}

std::pair<std::string, std::string> command(std::uint16_t port, const std::string& body,
                                            std::vector<std::string> headers = {}) {
    std::vector<std::string> args = {"-X", "POST", "--data-binary", body};
    for (const std::string& h : headers) args.insert(args.end(), {"-H", h});
    return curl(port, args);
}

}  // namespace

TEST(HttpApiProcess, AStudioReportsAndOpensThroughCurl) {
    const std::string home = test_support::freshFolder("http-api-studio");
    StudioProject record;
    const cli_test::ProjectFixture project = cli_test::writeProject("http", record);
    const fs::path shouting = project.folder / "HTTP-COPY.PSTUDIO";
    fs::copy_file(project.project, shouting);
    const std::uint16_t port = test_support::freeLoopbackPort();
    test_support::ProcessOptions options = headlessStudio(home);
    options.setEnv["HALCYTE_HTTP_API"] = std::to_string(port);
    test_support::LiveProcess studio(test_support::halcyteBinary(), {project.project.string()}, options);
    ASSERT_TRUE(studio.waitForLine("HTTP API listening on 127.0.0.1:" + std::to_string(port), 300s));

    EXPECT_EQ(curl(port, {}), (std::pair<std::string, std::string>{"200", "{\"ready\":true}"}));
    // A fresh studio: each status reports its own id as the last one processed.
    for (const char* id : {"1", "2"}) {
        const auto [status, body] = command(port, "{\"command\":\"getStatus\"}");
        EXPECT_EQ(status, "200");
        EXPECT_NE(body.find(std::string("{\"taskID\":") + id + ","), std::string::npos) << body;
        EXPECT_NE(body.find(std::string(",\"lastProcessedTaskID\":") + id + "}"), std::string::npos) << body;
    }
    EXPECT_EQ(command(port, "{\"command\":\"getStatus\"}", {"Origin: http://example.com"}),
              (std::pair<std::string, std::string>{"403", "{\"error\":\"requests from web pages are refused\"}"}));

    // The open runs in the studio; the counter reaches its id only after that (the refused
    // request took no id).
    EXPECT_EQ(command(port, "{\"command\":\"openFile\",\"path\":\"" + shouting.string() + "\"}"),
              (std::pair<std::string, std::string>{"200", "{\"taskID\":3}"}));
    ASSERT_TRUE(studio.waitForLine("HTTP API openFile task=3", 300s));
    // The studio raises the counter once the open has run, then says so.
    ASSERT_TRUE(studio.waitForLine("HTTP API openFile done task=3", 300s));
    const nlohmann::json status = nlohmann::json::parse(command(port, "{\"command\":\"getStatus\"}").second);
    EXPECT_GE(status["lastProcessedTaskID"].get<std::uint64_t>(), 3u) << status;
}
