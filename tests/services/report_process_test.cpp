// A problem report as a new user meets it: a studio dies of SIGSEGV, and the next start sends
// the crash to the service's stand-in at once, with the crash file and the session log inside
// and the user's folders left out.

#include "support/live_process.h"
#include "support/loopback_port.h"
#include "support/peer_tools.h"
#include "telemetry_test_support.h"

#include <csignal>
#include <thread>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using service_test::ServicePeer;

// Polls the stand-in until a request to `path` whose body holds `text` arrived.
std::optional<json> waitForRequest(const ServicePeer& peer, const std::string& path, const std::string& text,
                                   std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto& r : peer.requests())
            if (r["path"] == path && r["body"].get<std::string>().find(text) != std::string::npos) return r;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    return text;
}

TEST(ReportProcess, TheNextStartSendsThePreviousCrashAtOnce) {
    ServicePeer peer("report_process", json::array({{{"status", 200}, {"body", R"({"data":{"report_id":"R7"}})"}}}));
    const auto options = telemetry_test::userOf(peer, "report_process", "1");
    const std::string home = options.setEnv.at("HOME");
    const fs::path logs = fs::path(home) / "state" / "halcyte" / "logs";

    std::string pid;
    {
        test_support::LiveProcess first(test_support::halcyteBinary(), {"--offline"}, options);
        ASSERT_TRUE(first.waitForLine("EMPTY READY ", std::chrono::seconds(120))) << joined(first.lines());
        pid = std::to_string(first.pid());
        EXPECT_EQ(first.finish(SIGSEGV), 128 + SIGSEGV);
    }
    const fs::path crash = logs / ("viewer-crash-" + pid + ".txt");
    ASSERT_TRUE(fs::exists(crash));

    test_support::LiveProcess second(test_support::halcyteBinary(), {"--offline"}, options);
    const auto queued = second.waitForLine("REPORT auto queued id=loc_", std::chrono::seconds(120));
    ASSERT_TRUE(queued) << joined(second.lines());
    EXPECT_TRUE(queued->ends_with(" kind=crash")) << *queued;
    const std::string id = queued->substr(std::string("REPORT auto queued id=").size(), 20);
    EXPECT_TRUE(second.waitForLine("REPORT auto crashes=1", std::chrono::seconds(30)));
    // The worker is woken: the report leaves well before its 20-second first cycle.
    const auto sent = second.waitForLine("REPORT sent local=", std::chrono::seconds(15));
    ASSERT_TRUE(sent) << joined(second.lines());
    EXPECT_EQ(*sent, "REPORT sent local=" + id + " id=R7");

    const auto request = waitForRequest(peer, "/v1/reports", id, std::chrono::seconds(5));
    ASSERT_TRUE(request);
    const json& parts = (*request)["multipart"]["parts"];
    ASSERT_EQ(parts.size(), 2u);  // an automatic report carries no dump
    const std::string log = parts[1]["text"];
    EXPECT_TRUE(log.starts_with("HALCYTE PROBLEM REPORT v1\nkind: crash\n")) << log.substr(0, 200);
    EXPECT_NE(log.find("\n=== crash (viewer-crash-" + pid + ".txt) ===\nHALCYTE CRASH v1\n"), std::string::npos);
    // The crashed studio's session log, with its last line: the crash line its process wrote.
    const std::size_t tail = log.find("\n=== log: studio-");
    ASSERT_NE(tail, std::string::npos) << log;
    EXPECT_NE(log.find("-" + pid + ".log (last ", tail), std::string::npos);
    EXPECT_NE(log.find("\nVIEWER CRASH ", tail), std::string::npos);
    EXPECT_EQ(log.find(home), std::string::npos) << "the home folder leaves in the report";
    EXPECT_EQ(json::parse(parts[0]["text"].get<std::string>())["trigger"], "auto");

    EXPECT_TRUE(waitForRequest(peer, "/v1/telemetry/events", "\"crash_detected\"", std::chrono::seconds(30)));
    EXPECT_TRUE(fs::exists(crash.string() + ".offered"));
    ::kill(second.pid(), SIGTERM);
    EXPECT_EQ(second.finish(), 0);
}

// A Live Link host asks the empty studio to switch to a scene that cannot be read: the
// failure leaves as an automatic live_link report, and the studio stays.
TEST(ReportProcess, AFailedLiveSwitchInTheEmptyStudioIsReported) {
    ServicePeer peer("report_live", json::array({{{"status", 200}, {"body", R"({"report_id":"L1"})"}}}));
    const auto options = telemetry_test::userOf(peer, "report_live", "1");
    const std::string home = options.setEnv.at("HOME");
    std::ofstream(home + "/broken.pgr") << "not a scene";
    const int port = test_support::freeLoopbackPort();
    test_support::LiveProcess studio(test_support::halcyteBinary(), {"--live-port=" + std::to_string(port)}, options);
    ASSERT_TRUE(studio.waitForLine("EMPTY READY localhost:", std::chrono::seconds(120))) << joined(studio.lines());
    test_support::runProcess(peers::resolve("python3"), {std::string(HALCYTE_SOURCE_DIR) + "/tests/peers/live_host.py",
                                                         std::to_string(port), "switches", home + "/broken.pgr"});
    const auto queued = studio.waitForLine("REPORT auto queued id=loc_", std::chrono::seconds(60));
    ASSERT_TRUE(queued) << joined(studio.lines());
    EXPECT_TRUE(queued->ends_with(" kind=live_link")) << *queued;
    const std::string id = queued->substr(std::string("REPORT auto queued id=").size(), 20);
    const auto request = waitForRequest(peer, "/v1/reports", id, std::chrono::seconds(30));
    ASSERT_TRUE(request);
    const json metadata = json::parse((*request)["multipart"]["parts"][0]["text"].get<std::string>());
    EXPECT_EQ(metadata["summary"], "Live Link: the prepared scene could not be opened");
    EXPECT_EQ(metadata["kind"], "live_link");
    const std::string log = (*request)["multipart"]["parts"][1]["text"];
    EXPECT_NE(log.find("\n=== details ===\nIncomplete scene file: <path#"), std::string::npos) << log.substr(0, 2000);
    EXPECT_EQ((*request)["body"].get<std::string>().find(home), std::string::npos) << "the home folder leaves in the report";
    EXPECT_TRUE(studio.waitForLine("REPORT sent local=" + id + " id=L1", std::chrono::seconds(30)));
    ::kill(studio.pid(), SIGTERM);
    EXPECT_EQ(studio.finish(), 0);
}

}  // namespace
