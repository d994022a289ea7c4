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
#include <memory>
#include <optional>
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

// The studio's lines so far, for a failure message.
std::string linesOf(const test_support::LiveProcess& studio) {
    std::string text;
    for (const std::string& line : studio.lines()) text += line + "\n";
    return text;
}

// A studio on the project whose HTTP API listens on a free loopback port, and that port. The
// port was free when picked, but another process (the studio's own listeners among them, which
// take ports the kernel picks) may take it before the studio binds it: the studio then says so
// at once, and the next try picks another port. None when no try listens; the failure says why.
std::unique_ptr<test_support::LiveProcess> studioListening(const fs::path& project, const std::string& home,
                                                           std::uint16_t& port) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        port = test_support::freeLoopbackPort();
        test_support::ProcessOptions options = headlessStudio(home);
        options.setEnv["HALCYTE_HTTP_API"] = std::to_string(port);
        auto studio = std::make_unique<test_support::LiveProcess>(test_support::halcyteBinary(),
                                                                  std::vector<std::string>{project.string()}, options);
        // The studio writes one of the two as it starts the API, before any request.
        const std::optional<std::string> started = studio->waitForLine("HTTP API ", 300s);
        if (started && *started == "HTTP API listening on 127.0.0.1:" + std::to_string(port)) return studio;
        if (!started || !started->starts_with("HTTP API not started: port " + std::to_string(port) + " is in use")) {
            ADD_FAILURE() << "the studio's HTTP API did not start on port " << port << ":\n" << linesOf(*studio);
            return nullptr;
        }
    }
    ADD_FAILURE() << "five free ports in a row were taken before the studio bound them";
    return nullptr;
}

}  // namespace

TEST(HttpApiProcess, AStudioReportsAndOpensThroughCurl) {
    const std::string home = test_support::freshFolder("http-api-studio");
    StudioProject record;
    const cli_test::ProjectFixture project = cli_test::writeProject("http", record);
    const fs::path shouting = project.folder / "HTTP-COPY.PSTUDIO";
    fs::copy_file(project.project, shouting);
    std::uint16_t port = 0;
    const std::unique_ptr<test_support::LiveProcess> listening = studioListening(project.project, home, port);
    ASSERT_TRUE(listening);
    test_support::LiveProcess& studio = *listening;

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
    // (An open the studio did not take is never run: nothing to wait for then.)
    ASSERT_EQ(command(port, "{\"command\":\"openFile\",\"path\":\"" + shouting.string() + "\"}"),
              (std::pair<std::string, std::string>{"200", "{\"taskID\":3}"}))
        << linesOf(studio);
    ASSERT_TRUE(studio.waitForLine("HTTP API openFile task=3", 300s)) << linesOf(studio);
    // The studio raises the counter once the open has run, then says so.
    ASSERT_TRUE(studio.waitForLine("HTTP API openFile done task=3", 300s)) << linesOf(studio);
    const nlohmann::json status = nlohmann::json::parse(command(port, "{\"command\":\"getStatus\"}").second);
    EXPECT_GE(status["lastProcessedTaskID"].get<std::uint64_t>(), 3u) << status;
}
