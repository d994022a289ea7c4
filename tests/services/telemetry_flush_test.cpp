// The flush against the service's stand-in: batches, what each answer does to the outbox,
// the batch document as Python reads it, and the worker's cycle line.

#include "app/process/process_clock.h"
#include "services/telemetry/flush.h"
#include "services/telemetry/outbox.h"
#include "services/telemetry/recording.h"
#include "services/telemetry/worker.h"
#include "support/log_capture.h"
#include "telemetry_test_support.h"

#include <thread>

namespace {

using nlohmann::json;
using service_test::ServicePeer;
using telemetry::UsageEvent;
using telemetry_test::TelemetryUser;

const std::string kApi = "https://service.halcyte.example";

// Polls the capture until a line starts with `prefix`.
bool waitForLine(const test_support::LogCapture& log, const std::string& prefix, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (log.count(prefix) == 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// `count` events queued a minute ago, ids e0, e1 …
void fillOutbox(const TelemetryUser& user, int count) {
    std::vector<UsageEvent> events;
    const std::string at = telemetry::formatEventTime(std::time(nullptr) - 60);
    for (int i = 0; i < count; ++i)
        events.push_back({"e" + std::to_string(i), "render", at, "s", "studio", "v", {{"mode", "still"}}});
    std::filesystem::create_directories(user.outbox().parent_path());
    ASSERT_TRUE(telemetry::writeOutbox(user.outbox(), events));
}

std::vector<size_t> batchSizes(const ServicePeer& peer) {
    std::vector<size_t> sizes;
    for (const auto& r : peer.requests()) sizes.push_back(json::parse(r["body"].get<std::string>())["events"].size());
    return sizes;
}

// Each script of answers against an outbox of `events`, with the batch size of `batch`.
TEST(TelemetryFlush, EachAnswerDecidesWhatLeavesTheOutbox) {
    const json ok = {{"status", 200}, {"body", "{}"}};
    const auto status = [](int s) { return json{{"status", s}}; };
    const struct {
        const char* what;
        int events, batch;
        json script;
        std::vector<size_t> sizes;
        std::string status;
        int sent, kept;
        size_t refusedLines;
    } rows[] = {
        {"all accepted", 450, 200, {ok}, {200, 200, 50}, "ok", 450, 0, 0},
        {"413 halves", 200, 200, {status(413), status(413), ok}, {200, 100, 50, 50, 50, 50}, "ok", 200, 0, 0},
        {"413 on one", 1, 200, {status(413)}, {1}, "ok", 0, 0, 1},
        {"400 drops and goes on", 3, 2, {status(400), ok}, {2, 1}, "ok", 1, 0, 1},
        {"422 drops", 2, 200, {status(422)}, {2}, "ok", 0, 0, 1},
        {"503", 5, 200, {status(503)}, {5}, "offline", 0, 5, 0},
        {"401", 5, 2, {ok, status(401)}, {2, 2}, "unauthorized", 2, 3, 0},
        {"429", 5, 200, {status(429)}, {5}, "rate_limited", 0, 5, 0},
        {"404", 5, 200, {status(404)}, {5}, "not_on_server", 0, 5, 0},
        {"409", 5, 200, {status(409)}, {5}, "error", 0, 5, 0},
        {"redirect to plain http", 5, 200,
         {{{"status", 302}, {"headers", {{"Location", "http://service.halcyte.example/v1/telemetry/events"}}}}}, {5},
         "error", 0, 5, 0},
        {"nothing queued", 0, 200, {ok}, {}, "empty", 0, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ServicePeer peer("flush", row.script);
        TelemetryUser user("telemetry_flush", peer.route("service.halcyte.example"), kApi);
        if (row.events) fillOutbox(user, row.events);
        telemetry::FlushResult result;
        const std::string err = telemetry_test::standardErrorOf([&] { result = telemetry::flush(loadServiceConfig("studio"), row.batch); });
        EXPECT_EQ(result.status, row.status);
        EXPECT_EQ(result.sent, row.sent);
        EXPECT_EQ(result.kept, row.kept);
        EXPECT_EQ(batchSizes(peer), row.sizes);
        EXPECT_EQ(telemetry::readOutbox(user.outbox()).size(), static_cast<size_t>(row.kept));
        EXPECT_EQ(test_support::linesStarting(err, "TELEMETRY batch refused by the server (").size(), row.refusedLines) << err;
        if (row.refusedLines) {
            EXPECT_NE(err.find("): dropped "), std::string::npos) << err;
        }
    }
}

// The batch document as Python's json reads it: its members in order, the system facts and
// the events; with consent off nothing is sent.
TEST(TelemetryFlush, TheBatchDocumentCarriesTheDeviceTheBuildAndTheSystem) {
    ServicePeer peer("document", json::array({{{"status", 200}}}));
    TelemetryUser user("telemetry_document", peer.route("service.halcyte.example"), kApi);
    ServiceConfig config = loadServiceConfig("studio");
    config.queueTelemetryEvent("app_open", {{"client", "studio"}, {"start", "empty"}});
    const auto result = telemetry::flush(config, 200);
    EXPECT_EQ(result.status, "ok");
    ASSERT_EQ(peer.requests().size(), 1u);
    const auto request = peer.requests()[0];
    EXPECT_EQ(request["path"], "/v1/telemetry/events");
    const std::string body = test_support::freshFolder("telemetry_document_body") + "/body.json";
    std::ofstream(body) << request["body"].get<std::string>();
    const std::string out = peers::python(R"(
import json, sys
d = json.load(open(sys.argv[1], encoding="utf-8"))
print(" ".join(d))
print(" ".join(d["system"]), type(d["system"]["ram_mb"]).__name__, type(d["system"]["gpus"]).__name__)
print(d["product"], d["platform"], d["app_version"], len(d["device_id"]), len(d["events"]), d["events"][0]["name"],
      d["events"][0]["props"]["start"])
)", {body});
    EXPECT_EQ(out, "product device_id platform app_version build_commit system events\n"
                   "os cpu ram_mb gpus int list\n"
                   "halcyte linux-x64 0.8.0-beta.1.1 32 1 app_open empty\n");

    config.usageStats = false;
    config.queueTelemetryEvent("app_open", {});
    user.setAccount("usageStats", "0");
    fillOutbox(user, 3);
    const auto disabled = telemetry::flush(loadServiceConfig("studio"), 200);
    EXPECT_EQ(disabled.status, "disabled");
    EXPECT_EQ(disabled.sent + disabled.kept, 0);
    EXPECT_EQ(peer.requests().size(), 1u);
    EXPECT_EQ(telemetry::runCycle(loadServiceConfig("studio")),
              "TELEMETRY flush events=disabled sent=0 kept=0 reports=empty sent=0 kept=0");
}

// An event another process queues while the service holds a batch stays for the next one.
TEST(TelemetryFlush, AnEventQueuedDuringARequestSurvivesIt) {
    const std::string release = test_support::freshFolder("telemetry_meanwhile_release") + "/answer";
    ServicePeer peer("meanwhile", json::array({{{"status", 200}, {"body", "{}"}, {"holdUntil", release}}, {{"status", 503}}}));
    TelemetryUser user("telemetry_meanwhile", peer.route("service.halcyte.example"), kApi);
    fillOutbox(user, 3);
    telemetry::FlushResult result;
    std::thread flushing([&] { result = telemetry::flush(loadServiceConfig("studio"), 200); });
    for (int i = 0; i < 6000 && peer.requests().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto child = telemetry_test::runQueueChild(user, 1, "batch");
    std::ofstream(release) << "go";
    flushing.join();
    ASSERT_EQ(child.exitCode, 0) << child.err;
    EXPECT_EQ(result.status, "offline");
    EXPECT_EQ(result.sent, 3);
    EXPECT_EQ(result.kept, 1);
    const auto left = telemetry::readOutbox(user.outbox());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].client, "batch");
}

// A batch the outbox cannot give up after the service took it is not sent again and again:
// the flush stops with "error" and keeps the events. Without the outbox lock the flush
// sends nothing.
TEST(TelemetryFlush, StopsWhenTheOutboxCannotBeRewrittenOrLocked) {
    // A second request, were one made, would find the service gone.
    ServicePeer peer("stuck", json::array({{{"status", 200}, {"body", "{}"}}, {{"status", 503}}}));
    TelemetryUser user("telemetry_stuck", peer.route("service.halcyte.example"), kApi);
    fillOutbox(user, 3);
    // A folder in the temporary file's place makes every rewrite fail.
    std::filesystem::create_directories(user.outbox().string() + ".tmp");
    auto result = telemetry::flush(loadServiceConfig("studio"), 2);
    EXPECT_EQ(result.status, "error");
    EXPECT_EQ(result.kept, 3);
    EXPECT_EQ(peer.requests().size(), 1u);
    EXPECT_EQ(telemetry::readOutbox(user.outbox()).size(), 3u);
    std::filesystem::remove(user.outbox().string() + ".tmp");

    auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    process_clock::setForTests({[now] { return *now; }, [now](std::chrono::milliseconds d) { *now += d; }});
    {
        telemetry::OutboxLock held(telemetry::outboxFolder(loadServiceConfig("studio")));
        result = telemetry::flush(loadServiceConfig("studio"), 2);
    }
    process_clock::setForTests({});
    EXPECT_EQ(result.status, "error");
    EXPECT_EQ(peer.requests().size(), 1u);
    EXPECT_EQ(telemetry::readOutbox(user.outbox()).size(), 3u);
}

// The worker waits its delay and its interval on the process clock: its first cycle comes
// when the clock passes 20 s, a wake brings the next one at once.
TEST(TelemetryWorker, CyclesAfterTheDelayAndWhenWoken) {
    ServicePeer peer("worker", json::array({{{"status", 200}, {"body", "{}"}}}));
    TelemetryUser user("telemetry_worker", peer.route("service.halcyte.example"), kApi);
    auto now = std::make_shared<std::atomic<std::int64_t>>(0);
    const auto start = std::chrono::steady_clock::now();
    process_clock::setForTests({[now, start] { return start + std::chrono::seconds(now->load()); }, {}});
    test_support::LogCapture log;
    telemetry::start("studio", 20);
    telemetry::recordEvent("app_open", {{"client", "studio"}, {"start", "empty"}});
    now->store(19);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(log.count("TELEMETRY flush"), 0u);
    now->store(21);
    EXPECT_TRUE(waitForLine(log, "TELEMETRY flush events=ok sent=1 kept=0 reports=empty sent=0 kept=0", std::chrono::seconds(30)));
    telemetry::wakeWorker();
    EXPECT_TRUE(waitForLine(log, "TELEMETRY flush events=empty sent=0 kept=0", std::chrono::seconds(30)));
    process_clock::setForTests({});
    ASSERT_EQ(peer.requests().size(), 1u);
    EXPECT_EQ(json::parse(peer.requests()[0]["body"].get<std::string>())["events"][0]["client"], "studio");
}

// Runs only as the child of the test below: starts the worker, which then waits out its
// delay, and returns from the test (and so from main) while it waits.
TEST(TelemetryChild, DISABLED_StartsTheWorkerAndEnds) {
    TelemetryUser user("telemetry_worker_child", "", kApi);
    telemetry::start("studio", 3600);
}

// A process that returns from main while its worker waits ends at once: its static teardown
// does not wait for the detached worker. Before, it waited until the worker happened to be
// between two of its waits, which took anything from a fifth of a second to a minute; eight
// runs make a wait that long show.
TEST(TelemetryWorker, AProcessEndsWhileItsWorkerWaits) {
    test_support::ProcessOptions options;
    options.timeout = std::chrono::seconds(10);
    for (int run = 0; run < 8; ++run) {
        const auto r = test_support::runProcess(std::filesystem::read_symlink("/proc/self/exe").string(),
                                                {"--gtest_also_run_disabled_tests",
                                                 "--gtest_filter=TelemetryChild.DISABLED_StartsTheWorkerAndEnds"},
                                                options);
        ASSERT_FALSE(r.timedOut) << "run " << run << ": the process did not end";
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("[  PASSED  ] 1 test."), std::string::npos) << r.out;
    }
}

}  // namespace
