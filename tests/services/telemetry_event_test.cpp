// Usage events: the schema check and its sentences, the outbox line as Python reads it,
// and what a line of another form gives back.

#include "services/telemetry/recording.h"
#include "services/telemetry/usage_event.h"
#include "support/log_capture.h"
#include "telemetry_test_support.h"

#include <nlohmann/json.hpp>

namespace {

using telemetry::EventProps;
using telemetry_test::TelemetryUser;

// Runs only as the child of the tests below: queues HALCYTE_TEST_QUEUE_COUNT "render" events
// through the configuration of HALCYTE_TEST_QUEUE_CLIENT.
TEST(TelemetryChild, DISABLED_QueuesEvents) {
    const char* count = std::getenv("HALCYTE_TEST_QUEUE_COUNT");
    const char* client = std::getenv("HALCYTE_TEST_QUEUE_CLIENT");
    ASSERT_TRUE(count && client);
    const ServiceConfig config = loadServiceConfig(client);
    for (int i = 0, n = std::atoi(count); i < n; ++i)
        config.queueTelemetryEvent("render", {{"mode", "batch"}, {"exit_code", std::to_string(i)}});
}

// Each row is queued: an accepted event lands in the outbox with "TELEMETRY queued", a
// refused one leaves one line on standard error and nothing in the outbox.
TEST(TelemetryEvents, TheSchemaAcceptsOrRefusesWithItsSentence) {
    TelemetryUser user("telemetry_schema");
    const struct {
        std::string name;
        EventProps props;
        std::string refusal;  // empty: accepted
    } rows[] = {
        {"render", {{"seconds", "12.5"}, {"exit_code", "-3"}}, ""},
        {"render", {{"seconds", "1e5"}}, "value of seconds is not allowed"},
        {"render", {{"seconds", "1.2.3"}}, "value of seconds is not allowed"},
        {"render", {{"seconds", "+5"}}, "value of seconds is not allowed"},
        {"render", {{"seconds", ""}}, "value of seconds is not allowed"},
        {"render", {{"width", "1234567890123456"}}, ""},
        {"render", {{"width", "12345678901234567"}}, "value of width is not allowed"},
        {"render", {{"mode", "Still"}}, "value of mode is not allowed"},
        {"render", {{"mode", "still"}, {"origin", "cli"}, {"result", "canceled"}}, ""},
        {"app_open", {{"client", "studio"}, {"colour", "red"}}, "property colour is not on the list"},
        {"app_closed", {{"client", "studio"}}, "event app_closed is not on the list"},
        {"crash_detected", {}, ""},
    };
    const ServiceConfig config = loadServiceConfig("studio");
    size_t queued = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name + " " + (row.props.empty() ? "" : row.props[0].second));
        std::string refusal;
        EXPECT_EQ(telemetry::validateEvent(row.name, row.props, &refusal), row.refusal.empty());
        test_support::LogCapture log;
        const std::string err = telemetry_test::standardErrorOf([&] { config.queueTelemetryEvent(row.name, row.props); });
        if (row.refusal.empty()) {
            ++queued;
            EXPECT_EQ(err, "");
            EXPECT_EQ(log.count("TELEMETRY queued " + row.name), 1u);
        } else {
            EXPECT_EQ(refusal, row.refusal);
            EXPECT_EQ(err, "TELEMETRY dropped " + row.name + ": " + row.refusal + "\n");
            EXPECT_EQ(log.count("TELEMETRY"), 0u);
        }
        EXPECT_EQ(user.outboxLines().size(), queued);
    }
}

// Two events of this process and one of a batch child, as Python's json reads the outbox.
TEST(TelemetryEvents, OutboxLinesAreJsonWithOneSessionPerProcess) {
    TelemetryUser user("telemetry_lines");
    telemetry::recordEvent("app_open", {{"client", "studio"}, {"start", "empty"}});
    telemetry::recordEvent("render", {{"mode", "still"}, {"seconds", "12.5"}});
    const auto child = telemetry_test::runQueueChild(user, 1, "batch");
    ASSERT_EQ(child.exitCode, 0) << child.out << child.err;
    const std::string out = peers::python(R"(
import json, sys
rows = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8")]
for r in rows:
    assert list(r) == ["id", "name", "at", "session", "client", "app_version", "props"], list(r)
    assert all(isinstance(v, str) for k, v in r.items() if k != "props"), r
    assert all(isinstance(v, str) for v in r["props"].values()), r
    print(r["name"], r["client"], r["session"], r["id"], r["props"].get("seconds", "-"), r["at"][-1])
)", {user.outbox().string()});
    std::istringstream in(out);
    std::string name[3], client[3], session[3], id[3], seconds[3], zone[3];
    for (int i = 0; i < 3; ++i) in >> name[i] >> client[i] >> session[i] >> id[i] >> seconds[i] >> zone[i];
    EXPECT_EQ(name[0] + name[1] + name[2], "app_openrenderrender");
    EXPECT_EQ(client[0] + client[1] + client[2], "studiostudiobatch");
    EXPECT_EQ(seconds[1], "12.5");
    EXPECT_EQ(zone[0], "Z");
    EXPECT_EQ(session[0], session[1]);
    EXPECT_NE(session[0], session[2]);
    EXPECT_EQ(session[0].size(), 16u);
    EXPECT_NE(id[0], id[1]);
    EXPECT_EQ(id[0].size(), 32u);
}

// Lines of another form: only string members of an object "props" become properties, and a
// line without an id or a name gives no event.
TEST(TelemetryEvents, ReadingALineKeepsOnlyStringProperties) {
    const struct {
        std::string line;
        bool usable;
        EventProps props;
    } rows[] = {
        {R"({"id":"a","name":"render","props":["mode","still"]})", true, {}},
        {R"({"id":"a","name":"render","props":{"mode":"still","width":640,"x":null}})", true, {{"mode", "still"}}},
        {R"({"id":"a","name":"render","props":{"b":"2","a":"1"}})", true, {{"a", "1"}, {"b", "2"}}},
        {R"({"name":"render","props":{}})", false, {}},
        {R"({"id":"a","name":7})", false, {}},
        {R"(["id","a"])", false, {}},
        {"not json", false, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        const auto event = telemetry::eventFromJson(row.line);
        ASSERT_EQ(event.has_value(), row.usable);
        if (event) {
            EXPECT_EQ(event->props, row.props);
        }
    }
}

// With consent off nothing is stored or printed; a random generator that fails drops the
// event rather than stamping it with an identifier other events could share.
TEST(TelemetryEvents, NothingIsQueuedWithoutConsentOrWithoutRandomBytes) {
    TelemetryUser user("telemetry_no_queue");
    test_support::LogCapture log;
    user.setAccount("usageStats", "0");
    std::string err = telemetry_test::standardErrorOf([] { telemetry::recordEvent("app_open", {}); });
    user.setAccount("usageStats", "1");
    telemetry::setRandomSourceForTests([](std::size_t) { return std::string(); });
    err += telemetry_test::standardErrorOf([] { telemetry::recordEvent("app_open", {}); });
    telemetry::setRandomSourceForTests(nullptr);
    EXPECT_EQ(err, "");
    EXPECT_EQ(log.count("TELEMETRY"), 0u);
    EXPECT_FALSE(std::filesystem::exists(user.outbox()));
    telemetry::recordEvent("app_open", {});
    EXPECT_EQ(user.outboxLines().size(), 1u);
}

}  // namespace
