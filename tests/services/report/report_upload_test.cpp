// The upload of the queue against the service's stand-in, which reads every body with
// Python's email parser: the parts, the answers that keep, drop or resend a report, the
// record of sent reports, and old reports that leave unsent.

#include "app/process/switches.h"
#include "report_test_support.h"
#include "services/report/report_upload.h"
#include "support/peer_tools.h"

namespace {

using namespace report_test;
using nlohmann::json;
using problem_report::ProblemKind;
using service_test::ServicePeer;

struct Peered {
    ServicePeer peer;
    TelemetryUser user;
    Peered(const std::string& name, const json& script)
        : peer(name, script), user("report_upload_" + name, peer.route("service.halcyte.example"), kApi) {}
};

// Queues a report (with a small dump when asked) and makes it `secondsAgo` old.
std::string queued(const Peered& p, const std::string& summary, std::int64_t secondsAgo, bool dump = false) {
    // The summary also names the dump file and fills its content, so a report queued as "first"
    // carries the bytes "DUMP of first", which a test can recognise on the other side.
    problem_report::Draft draft = draftOf(ProblemKind::render, summary);
    if (dump) {
        draft.dumpFile = p.user.user.base / (summary + ".dmp");
        std::ofstream(draft.dumpFile, std::ios::binary) << "DUMP of " << summary;
        draft.attachDump = true;
    }
    const auto id = problem_report::queueReport(loadServiceConfig("studio"), draft);
    EXPECT_TRUE(id);
    // The age is set only after queueing, since queueReport writes report.json with the current
    // time. Tests give each report a different age to fix the upload order.
    ageReport(reportFolder(*id), secondsAgo);
    return *id;
}

std::vector<json> reportRequests(const ServicePeer& peer) {
    std::vector<json> out;
    for (const auto& r : peer.requests())
        if (r["path"] == "/api/v1/reports" || r["path"] == "/v1/reports") out.push_back(r);
    return out;
}

// The local id inside the metadata part of a request.
std::string localIdOf(const json& request) {
    return json::parse(request["multipart"]["parts"][0]["text"].get<std::string>())["local_id"];
}

TEST(ReportUpload, PartsAnswersAndTheRecordOfSentReports) {
    Peered p("parts", json::array({{{"status", 200}, {"body", R"({"data":{"report_id":"R1"}})"}},
                                   {{"status", 201}, {"body", ""}}}));
    // The report with the dump is 20 seconds old and the plain one 10, so the first request has
    // three parts and the second has two.
    const std::string withDump = queued(p, "first", 20, true);
    const std::string plain = queued(p, "second", 10);
    test_support::LogCapture log;
    const problem_report::SendResult result = problem_report::uploadQueuedReports(loadServiceConfig("studio"));
    EXPECT_EQ(result.status, "ok");
    EXPECT_EQ(result.sent, 2);
    EXPECT_EQ(result.kept, 0);
    // The status is that of the last answer in the pass, 201, not of the first, 200.
    EXPECT_EQ(result.httpStatus, 201);
    using Pair = std::pair<std::string, std::string>;
    // An empty body on a 201 still counts as sent; the report is then recorded with an empty
    // service id.
    EXPECT_EQ(result.sentReports, (std::vector<Pair>{{withDump, "R1"}, {plain, ""}}));
    EXPECT_EQ(log.count("REPORT sent local=" + withDump + " id=R1"), 1u);
    EXPECT_EQ(log.count("REPORT sent local=" + plain + " id="), 1u);
    EXPECT_TRUE(queuedIds().empty());
    EXPECT_FALSE(fs::exists(reportFolder(withDump)));

    const auto requests = reportRequests(p.peer);
    ASSERT_EQ(requests.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const json& r = requests[i];
        EXPECT_EQ(r["method"], "POST");
        std::string contentType;
        for (const auto& h : r["headers"])
            if (h[0] == "Content-Type") contentType = h[1];
        const std::string prefix = "multipart/form-data; boundary=----HalcyteReport";
        ASSERT_TRUE(contentType.starts_with(prefix)) << contentType;
        // Exactly 24 characters follow the fixed start of the boundary, and nothing comes after
        // them in the header.
        EXPECT_EQ(contentType.size(), prefix.size() + 24);
        const json& m = r["multipart"];
        EXPECT_TRUE(m["closed"].get<bool>());
        EXPECT_TRUE(m["defects"].empty()) << m["defects"];
        const json& parts = m["parts"];
        ASSERT_EQ(parts.size(), i == 0 ? 3u : 2u);
        EXPECT_EQ(parts[0]["name"], "metadata");
        // Without a file name the metadata is an ordinary form field, while the log and the dump
        // are sent as files.
        EXPECT_TRUE(parts[0]["filename"].is_null());
        EXPECT_EQ(parts[0]["content_type"], "application/json; charset=utf-8");
        EXPECT_EQ(localIdOf(r), i == 0 ? withDump : plain);
        EXPECT_EQ(parts[1]["name"], "log");
        EXPECT_EQ(parts[1]["filename"], "log.txt");
        EXPECT_EQ(parts[1]["content_type"], "text/plain; charset=utf-8");
        EXPECT_TRUE(parts[1]["text"].get<std::string>().starts_with("HALCYTE PROBLEM REPORT v1\n"));
        if (i == 0) {
            EXPECT_EQ(parts[2]["name"], "dump");
            EXPECT_EQ(parts[2]["filename"], "crash.dmp");
            EXPECT_EQ(parts[2]["content_type"], "application/octet-stream");
            EXPECT_EQ(parts[2]["text"], "DUMP of first");
        }
    }
    // sent.jsonl as another program reads it: one object per LF-ended line.
    const fs::path sent = problem_report::reportsFolder(loadServiceConfig("studio")).parent_path() / "sent.jsonl";
    // The script fails unless the file ends in a line feed, prints "-" for an empty service id,
    // and prints just the last character of the time, where Z marks UTC.
    const auto read = test_support::runProcess(
        peers::resolve("python3"),
        {"-c",
         "import json,sys\nraw=open(sys.argv[1],'rb').read()\nassert raw.endswith(b'\\n')\n"
         "for l in raw.decode().splitlines(): o=json.loads(l); print(o['local_id'],o['report_id']or'-',o['kind'],o['sent_at'][-1])",
         sent.string()});
    EXPECT_EQ(read.out, withDump + " R1 render Z\n" + plain + " - render Z\n") << read.err;
    std::size_t events = 0;
    for (const auto& line : p.user.outboxLines())
        if (line.find("\"report_sent\"") != std::string::npos && line.find("\"kind\":\"render\"") != std::string::npos)
            ++events;
    // Each sent report leaves one telemetry event in the user's outbox, including the one that got
    // no service id.
    EXPECT_EQ(events, 2u);
}

// A report 31 days old leaves without a request; one of 29 days is sent.
TEST(ReportUpload, ReportsOlderThanThirtyDaysAreDroppedUnsent) {
    Peered p("age", json::array({{{"status", 200}, {"body", "{}"}}}));
    // The two ages lie a full day on either side of the 30-day limit of 2592000 seconds, so the
    // time the test takes to run cannot move a report across it.
    const std::string old = queued(p, "old", 31 * 86400);
    const std::string young = queued(p, "young", 29 * 86400);
    const auto result = problem_report::uploadQueuedReports(loadServiceConfig("studio"));
    EXPECT_EQ(result.sent, 1);
    const auto requests = reportRequests(p.peer);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(localIdOf(requests[0]), young);
    // The old report's folder is removed too; otherwise every later pass would meet it again.
    EXPECT_FALSE(fs::exists(reportFolder(old)));
}

// Each answer to the first of three reports: what the pass ends as, how many reports it
// keeps and how many requests it made. A refusal's line carries the service's code escaped.
TEST(ReportUpload, EachAnswerKeepsDropsOrResends) {
    const json ok = {{"status", 200}, {"body", "{}"}};
    const auto status = [](int s) { return json{{"status", s}}; };
    // In the raw string \n is a JSON escape, so parsing the answer yields a real line break.
    // Printed as it is, the code would start a second line that looks like a successful send.
    const json forged = {{"status", 400}, {"body", R"({"code":"bad\nREPORT sent local=x id=y"})"}};
    const struct {
        const char* what;
        json script;
        bool dump;
        std::string status;
        // A dropped report counts neither as sent nor as kept: with 403 first, three requests give
        // 2 sent and 0 kept. An answer that ends the pass keeps the report it was given for as
        // well, so 401 as the second answer gives 1 sent and 2 kept.
        int sent, kept, requests;
        // Counted from the disk after the pass, as a check on the kept number that the pass
        // reports about itself.
        std::size_t left;
        std::string err;  // with <id> for the first report
    } rows[] = {
        {"404", {status(404)}, false, "not_on_server", 0, 3, 1, 3, ""},
        {"405", {status(405)}, false, "not_on_server", 0, 3, 1, 3, ""},
        {"501", {status(501)}, false, "not_on_server", 0, 3, 1, 3, ""},
        {"500", {status(500)}, false, "offline", 0, 3, 1, 3, ""},
        {"401", {ok, status(401)}, false, "unauthorized", 1, 2, 2, 2, ""},
        {"429", {status(429)}, false, "rate_limited", 0, 3, 1, 3, ""},
        {"403 drops and goes on", {status(403), ok}, false, "ok", 2, 0, 3, 0,
         "REPORT refused by the server (403 ): <id> dropped\n"},
        {"413 without a dump drops", {status(413), ok}, false, "ok", 2, 0, 3, 0,
         "REPORT refused by the server (413 ): <id> dropped\n"},
        {"413 with a dump resends once", {status(413), ok}, true, "ok", 3, 0, 4, 0, ""},
        {"413 twice drops", {status(413), status(413), ok}, true, "ok", 2, 0, 4, 0,
         "REPORT refused by the server (413 ): <id> dropped\n"},
        {"the service's code is escaped", {forged, ok}, false, "ok", 2, 0, 3, 0,
         "REPORT refused by the server (400 bad\\nREPORT sent local=x id=y): <id> dropped\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Peered p("answers", row.script);
        // At 30 seconds this is the oldest of the three, so it meets the first scripted answer,
        // and it is the only one that may carry a dump.
        const std::string first = queued(p, "a", 30, row.dump);
        queued(p, "b", 20);
        queued(p, "c", 10);
        problem_report::SendResult result;
        const std::string err = standardErrorOf([&] { result = problem_report::uploadQueuedReports(loadServiceConfig("studio")); });
        EXPECT_EQ(result.status, row.status);
        EXPECT_EQ(result.sent, row.sent);
        EXPECT_EQ(result.kept, row.kept);
        EXPECT_EQ(queuedIds().size(), row.left);
        std::string expected = row.err;
        // The id is known only once the report is queued, so the four characters of the
        // placeholder are replaced here. Rows with an empty text expect nothing at all on standard
        // error.
        if (const auto at = expected.find("<id>"); at != std::string::npos) expected.replace(at, 4, first);
        EXPECT_EQ(err, expected);
        const auto requests = reportRequests(p.peer);
        ASSERT_EQ(requests.size(), static_cast<std::size_t>(row.requests));
        // After a 413 the same report goes out again at once, before the next one, without its
        // dump: three parts, then two, under the same local id. With 413, 200, 200, 200 that makes
        // 4 requests for 3 reports.
        if (row.dump) {
            EXPECT_EQ(requests[0]["multipart"]["parts"].size(), 3u);
            EXPECT_EQ(requests[1]["multipart"]["parts"].size(), 2u);
            EXPECT_EQ(localIdOf(requests[1]), first);
        }
    }
}

// 503 keeps the report it stopped at and the rest; the next pass sends them in order.
TEST(ReportUpload, OfflineKeepsTheRestForTheNextPassInOrder) {
    std::vector<std::string> ids;
    {
        Peered p("offline", json::array({{{"status", 200}, {"body", "{}"}}, {{"status", 503}}}));
        // The ages fall from 100 to 70 seconds, so r0 gets the 200, r1 gets the 503 and ends the
        // pass, and r2 and r3 are not tried.
        for (int i = 0; i < 4; ++i) ids.push_back(queued(p, "r" + std::to_string(i), 100 - i * 10));
        const auto result = problem_report::uploadQueuedReports(loadServiceConfig("studio"));
        EXPECT_EQ(result.status, "offline");
        EXPECT_EQ(result.httpStatus, 503);
        EXPECT_EQ(result.sent, 1);
        EXPECT_EQ(result.kept, 3);
        EXPECT_EQ(queuedIds(), (std::vector<std::string>{ids[1], ids[2], ids[3]}));

        ServicePeer again("offline_again", json::array({{{"status", 200}, {"body", "{}"}}}));
        ::setenv("HALCYTE_NET_CONNECT_TO", again.route("service.halcyte.example").c_str(), 1);
        switches::resetForTests();
        const auto next = problem_report::uploadQueuedReports(loadServiceConfig("studio"));
        EXPECT_EQ(next.status, "ok");
        EXPECT_EQ(next.sent, 3);
        std::vector<std::string> order;
        for (const auto& r : reportRequests(again)) order.push_back(localIdOf(r));
        // The report that met the 503 goes first again, and the one already sent is not repeated.
        EXPECT_EQ(order, (std::vector<std::string>{ids[1], ids[2], ids[3]}));
    }
}

}  // namespace
