// Usage statistics as a new user meets them: the real studio and batch renderer with an
// account.ini naming the service's stand-in, and the same with usage statistics turned off.

#include "support/live_process.h"
#include "telemetry_test_support.h"

#include <csignal>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using service_test::ServicePeer;

const fs::path kSampleScene = fs::path(HALCYTE_TEST_BINARY_DIR) / ".." / ".." / "fixtures" / "interior" / "scene.pgr";

using telemetry_test::userOf;

std::vector<json> outboxOf(const test_support::ProcessOptions& options) {
    std::vector<json> events;
    std::ifstream in(options.setEnv.at("HOME") + "/data/halcyte/account/outbox/events.jsonl");
    for (std::string line; std::getline(in, line);) events.push_back(json::parse(line));
    return events;
}

// Two studios start at once, one with usage statistics on and one with them off. The first
// queues "app_open" at start and sends it in its first cycle; a batch render then queues
// "render" into the same outbox. The second queues and prints nothing for events and its
// cycle says "disabled". Both workers' first cycles come 2 s after the start instead of the
// product's 20 s, which the test would otherwise wait out with the studios idle: the event
// is queued right after the worker starts, well within those 2 s.
TEST(TelemetryProcess, TheStudioAndTheBatchQueueAndTheWorkerSends) {
    ServicePeer peer("process", json::array({{{"status", 200}, {"body", "{}"}}}));
    auto on = userOf(peer, "telemetry_process_on", "1");
    auto off = userOf(peer, "telemetry_process_off", "0");
    for (auto* options : {&on, &off}) options->setEnv["HALCYTE_TELEMETRY_DELAY_S"] = "2";
    test_support::LiveProcess studio(test_support::halcyteBinary(), {"--offline"}, on);
    test_support::LiveProcess quiet(test_support::halcyteBinary(), {"--offline"}, off);
    EXPECT_TRUE(studio.waitForLine("TELEMETRY queued app_open", std::chrono::seconds(60)));
    const auto cycle = studio.waitForLine("TELEMETRY flush ", std::chrono::seconds(120));
    ASSERT_TRUE(cycle);
    EXPECT_EQ(*cycle, "TELEMETRY flush events=ok sent=1 kept=0 reports=empty sent=0 kept=0");
    const auto quietCycle = quiet.waitForLine("TELEMETRY flush ", std::chrono::seconds(120));
    ASSERT_TRUE(quietCycle);
    EXPECT_EQ(*quietCycle, "TELEMETRY flush events=disabled sent=0 kept=0 reports=empty sent=0 kept=0");
    for (auto* process : {&studio, &quiet}) {
        ::kill(process->pid(), SIGTERM);
        EXPECT_EQ(process->finish(), 0);
    }
    for (const auto& line : quiet.lines()) EXPECT_EQ(line.rfind("TELEMETRY queued", 0), std::string::npos) << line;
    EXPECT_TRUE(outboxOf(off).empty());

    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 1u);
    const json batch = json::parse(requests[0]["body"].get<std::string>());
    ASSERT_EQ(batch["events"].size(), 1u);
    EXPECT_EQ(batch["events"][0]["name"], "app_open");
    EXPECT_EQ(batch["events"][0]["client"], "studio");
    EXPECT_EQ(batch["events"][0]["props"], json({{"client", "studio"}, {"start", "empty"}}));
    EXPECT_TRUE(outboxOf(on).empty());

    // A render of any size queues its event: a small one, of one sample.
    const std::string output = test_support::freshFolder("telemetry_process_render") + "/out.png";
    for (const auto* options : {&on, &off}) {
        const auto render = test_support::runProcess(
            test_support::halcyteBinary(), {"--render", kSampleScene.string(), output, "1", "--resolution", "64x36"},
            *options);
        ASSERT_EQ(render.exitCode, 0) << render.err;
        EXPECT_EQ(test_support::linesStarting(render.out, "TELEMETRY queued render").size(), options == &on ? 1u : 0u);
    }
    const auto events = outboxOf(on);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["name"], "render");
    EXPECT_EQ(events[0]["client"], "batch");
    EXPECT_EQ(events[0]["props"]["origin"], "cli");
    EXPECT_EQ(events[0]["props"]["result"], "ok");
    EXPECT_TRUE(outboxOf(off).empty());
}

}  // namespace
