// The service client against a local HTTPS stand-in of the account service, reached through
// the two test routes: URLs, headers, the mapping of answers, the body cap, certificates,
// time-outs and redirects.

#include "platform/net/http_exchange.h"
#include "platform/os/ini_file.h"
#include "services/device_id.h"
#include "services/service_client.h"
#include "services/service_http.h"
#include "services/service_peer.h"
#include "storage/storage_test_support.h"
#include "support/log_capture.h"
#include "support/loopback_port.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using nlohmann::json;
using service_test::ServicePeer;

// A user whose account.ini names `api` and whose requests reach the stand-ins by the routes.
struct ServiceUser {
    storage_test::UserFolders user;
    std::unique_ptr<storage_test::ScopedEnvironment> env;

    ServiceUser(const std::string& name, const std::vector<std::string>& routes, const std::string& api = "") : user(name) {
        std::map<std::string, std::string> values = user.env;
        std::string list;
        for (const auto& r : routes) list += (list.empty() ? "" : ",") + r;
        values["HALCYTE_NET_CONNECT_TO"] = list;
        values["HALCYTE_NET_EXTRA_CA"] = service_test::trustedAuthority().caPem.string();
        env = std::make_unique<storage_test::ScopedEnvironment>(values);
        if (!api.empty()) {
            std::filesystem::create_directories(accountIniPath().parent_path());
            ini_file::writeString(accountIniPath(), "account", "api", api);
        }
    }
    ~ServiceUser() {
        env.reset();
        ::unsetenv("HALCYTE_NET_CONNECT_TO");
        ::unsetenv("HALCYTE_NET_EXTRA_CA");
        switches::resetForTests();
    }
};

std::vector<std::pair<std::string, std::string>> serviceHeaders(const json& request) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& h : request["headers"]) {
        const std::string name = h[0];
        if (name != "Host" && name != "User-Agent" && name != "Content-Length") out.emplace_back(name, h[1]);
    }
    return out;
}

std::string headerValue(const json& request, const std::string& name) {
    for (const auto& h : request["headers"])
        if (h[0] == name) return h[1];
    return "<none>";
}

// URL and headers: the normalised address, "/api" before paths outside /v1/, exactly the
// service's headers in byte order of their names, the bearer token and content type only
// when given, and the device identifier of device.id.
TEST(ServiceClient, SendsTheServiceHeadersToTheNormalisedAddress) {
    ServicePeer peer("headers", json::array({{{"status", 200}, {"body", "{}"}}}));
    ServiceUser user("service_client_headers", {peer.route("eu.halcyte.example")},
                     "HTTPS://EU.Halcyte.example/base///");
    test_support::LogCapture log;
    ServiceClient client(loadServiceConfig("batch"));
    std::string body;
    EXPECT_TRUE(client.authorizedRequest("POST", "/v1/telemetry/events", R"({"events":[]})", "tok123", body).ok);
    EXPECT_TRUE(client.request("GET", "/status", "", "", body).ok);
    EXPECT_TRUE(client.request("POST", "/v1/reports", "abc", "", body, "text/plain", 4000).ok);
    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 3u);
    const std::string device = storage_test::readText(user.user.base / "data/halcyte/account/device.id");
    ASSERT_EQ(device.size(), 33u);
    const std::string id = device.substr(0, 32);
    using H = std::vector<std::pair<std::string, std::string>>;
    const H common{{"Accept", "application/json"}};
    const H tail{{"X-Halcyte-Client", "batch"}, {"X-Halcyte-Device", id}, {"X-Halcyte-Version", "0.8.0-beta.1.1"}};
    const struct {
        const char* method;
        const char* path;
        H headers;
    } expected[] = {
        {"POST", "/base/v1/telemetry/events",
         {{"Accept", "application/json"}, {"Authorization", "Bearer tok123"}, {"Content-Type", "application/json"}}},
        {"GET", "/base/api/status", {{"Accept", "application/json"}}},
        {"POST", "/base/v1/reports", {{"Accept", "application/json"}, {"Content-Type", "text/plain"}}},
    };
    for (size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(requests[i]["method"], expected[i].method);
        EXPECT_EQ(requests[i]["path"], expected[i].path);
        H want = expected[i].headers;
        want.insert(want.end(), tail.begin(), tail.end());
        EXPECT_EQ(serviceHeaders(requests[i]), want);
        EXPECT_EQ(headerValue(requests[i], "User-Agent"), "Halcyte/0.8.0-beta.1.1");
        EXPECT_EQ(headerValue(requests[i], "Host"), "eu.halcyte.example");
    }
    EXPECT_EQ(requests[0]["body_length"], 13);
    // The routes were read once and said so once.
    EXPECT_EQ(log.count("NET TEST ROUTE host=eu.halcyte.example"), 1u);
    EXPECT_EQ(log.count("NET TEST CA file="), 1u);
}

// Every answer maps to ok, a code word and a message; the body reaches the caller whatever
// the status and is cut a little above 4 MiB.
TEST(ServiceClient, MapsEachAnswerToACodeAndAMessage) {
    const struct {
        json answer;
        bool ok;
        int status;
        std::string code, message;
    } rows[] = {
        {{{"status", 200}, {"body", R"({"accepted":3})"}}, true, 200, "", ""},
        {{{"status", 204}}, true, 204, "", ""},
        {{{"status", 503}}, false, 503, "server_unavailable", "The account server answered HTTP 503."},
        {{{"status", 502}, {"body", "<html>bad gateway</html>"}}, false, 502, "server_unavailable",
         "The account server answered HTTP 502."},
        {{{"status", 500}}, false, 500, "", "The account server answered HTTP 500."},
        {{{"status", 400}, {"body", R"({"error":{"code":"invalid_event","message":"The event is malformed."}})"}},
         false, 400, "invalid_event", "The event is malformed."},
        {{{"status", 400}, {"body", R"({"error":"Only a plain message."})"}}, false, 400, "", "Only a plain message."},
        {{{"status", 409}, {"body", R"({"data":{"code":"duplicate"}})"}}, false, 409, "duplicate",
         "The account server answered HTTP 409."},
        {{{"status", 429}, {"body", R"({"code":42,"message":"Slow down."})"}}, false, 429, "42", "Slow down."},
        {{{"status", 503}, {"body", R"({"error":{"code":"maintenance"}})"}}, false, 503, "maintenance",
         "The account server answered HTTP 503."},
    };
    json script = json::array();
    for (const auto& r : rows) script.push_back(r.answer);
    script.push_back({{"status", 200}, {"bodySize", 10 * 1024 * 1024}});
    ServicePeer peer("answers", script);
    ServiceUser user("service_client_answers", {peer.route("service.halcyte.example")});
    ServiceClient client(loadServiceConfig("studio"));
    for (const auto& r : rows) {
        SCOPED_TRACE(r.answer.dump());
        std::string body = "stale";
        const ServiceResult result = client.request("POST", "/v1/telemetry/events", "{}", "", body);
        EXPECT_EQ(result.ok, r.ok);
        EXPECT_EQ(result.httpStatus, r.status);
        EXPECT_EQ(result.code, r.code);
        EXPECT_EQ(result.message, r.message);
        EXPECT_EQ(body, r.answer.value("body", ""));
    }
    std::string big;
    EXPECT_TRUE(client.request("GET", "/v1/big", "", "", big).ok);
    EXPECT_GT(big.size(), 4194304u);
    EXPECT_LT(big.size(), 4194304u + 1024u * 1024u);
}

// The service's code and message come from outside: on a log line they cannot start a line
// of their own or pose as another field.
TEST(ServiceClient, AnAnswerCannotForgeALogLine) {
    ServicePeer peer("forge", json::array({{{"status", 400},
                                            {"body", R"({"error":{"code":"x\nTELEMETRY sent=1","message":"no\r\nREPORT uploaded id=1"}})"}}}));
    ServiceUser user("service_client_forge", {peer.route("service.halcyte.example")});
    ServiceClient client(loadServiceConfig("studio"));
    std::string body;
    const ServiceResult result = client.request("POST", "/v1/reports", "{}", "", body);
    EXPECT_EQ(result.code, "x\nTELEMETRY sent=1");
    const std::string fields = result.logFields();
    EXPECT_EQ(fields.find_first_of("\r\n"), std::string::npos) << fields;
    EXPECT_NE(fields.find("REPORT uploaded"), std::string::npos) << fields;
}

// Failures of the connection: a certificate from a CA nobody trusts, a server that accepts
// and says nothing (before TLS, and after the request; each ends within the time-out), a
// port nobody listens on. A slow answer that keeps moving is no failure.
TEST(ServiceClient, ConnectionFailuresAndTheStallTimeOut) {
    ServicePeer untrusted("untrusted", json::array({{{"status", 200}}}), service_test::Mode::https,
                          service_test::untrustedAuthority());
    ServicePeer silentTcp("silent_tcp", json::array({json::object()}), service_test::Mode::silentTcp);
    ServicePeer silentHttp("silent_http", json::array({{{"silent", true}}}));
    ServicePeer trickle("trickle", json::array({{{"status", 200}, {"body", "abcdef"}, {"trickle", {6, 0.3}}}}));
    const std::string closedPort = std::to_string(test_support::freeLoopbackPort());
    ServiceUser user("service_client_failures", {untrusted.route("untrusted.halcyte.example"),
                                                 silentTcp.route("tcp.halcyte.example"),
                                                 silentHttp.route("http.halcyte.example"),
                                                 "closed.halcyte.example:443:127.0.0.1:" + closedPort,
                                                 trickle.route("slow.halcyte.example")});
    const struct {
        const char* host;
        const char* error;
        bool bounded;  // ends within the time-out (plus room for a loaded machine)
    } rows[] = {
        {"untrusted.halcyte.example", "no response (error 12175)", false},
        {"tcp.halcyte.example", "no response (error 12002)", true},
        {"http.halcyte.example", "no response (error 12002)", true},
        {"closed.halcyte.example", "no response (error 12029)", false},
    };
    const int timeoutMs = 1500;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.host);
        const auto start = std::chrono::steady_clock::now();
        const service::HttpResponse response = service::httpSend(
            "POST", std::string("https://") + r.host + "/v1/x", "{}", {{"Content-Type", "application/json"}}, timeoutMs, true);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(response.status, 0);
        EXPECT_EQ(response.error, r.error);
        if (r.bounded) {
            EXPECT_GE(elapsed, std::chrono::milliseconds(timeoutMs - 100));
            EXPECT_LT(elapsed, std::chrono::milliseconds(timeoutMs + 2500));
        }
    }
    // The time-out is the longest silence, not the length of the whole exchange: a body that
    // keeps coming in pieces for longer than it arrives whole.
    const auto start = std::chrono::steady_clock::now();
    const service::HttpResponse slow = service::httpSend("GET", "https://slow.halcyte.example/v1/x", "", {}, 1500, true);
    EXPECT_EQ(slow.status, 200) << slow.error;
    EXPECT_EQ(slow.body, "abcdef");
    EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1700));

    ServiceConfig config = loadServiceConfig("studio");
    config.apiBase = "https://untrusted.halcyte.example";
    ServiceClient client(config);
    std::string body;
    const ServiceResult result = client.request("GET", "/v1/ping", "", "", body);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.code, "network");
    EXPECT_EQ(result.message, "Cannot reach the Halcyte account server. Check the internet connection.");
    EXPECT_TRUE(untrusted.requests().empty());
}

// Redirects: followed to https, never to plain http (that redirect is the answer), and the
// bearer token stays with the host it was meant for.
TEST(ServiceClient, RedirectsStayOnHttpsAndKeepTheTokenAtHome) {
    ServicePeer plain("redirect_plain", json::array({{{"status", 200}}}), service_test::Mode::plainHttp);
    ServicePeer secure("redirect_secure",
                       json::array({{{"status", 302}, {"headers", {{"Location", "https://other.halcyte.example/v1/moved"}}}},
                                    {{"status", 200}, {"body", "{}"}},
                                    {{"status", 302}, {"headers", {{"Location", "http://plain.halcyte.example/v1/moved"}}}},
                                    {{"status", 200}}}));
    ServiceUser user("service_client_redirects", {secure.route("service.halcyte.example"),
                                                  secure.route("other.halcyte.example"),
                                                  plain.route("plain.halcyte.example", 80)});
    ServiceClient client(loadServiceConfig("studio"));
    std::string body;
    EXPECT_TRUE(client.request("POST", "/v1/reports", "{}", "secret-token", body).ok);
    // The redirect to plain http is the answer, not a network failure.
    const ServiceResult downgraded = client.request("POST", "/v1/reports", "{}", "secret-token", body);
    EXPECT_FALSE(downgraded.ok);
    EXPECT_EQ(downgraded.httpStatus, 302);
    EXPECT_EQ(downgraded.code, "");
    EXPECT_EQ(downgraded.message, "The account server answered HTTP 302.");
    const auto requests = secure.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(headerValue(requests[0], "Authorization"), "Bearer secret-token");
    EXPECT_EQ(headerValue(requests[1], "Host"), "other.halcyte.example");
    EXPECT_EQ(requests[1]["path"], "/v1/moved");
    EXPECT_EQ(headerValue(requests[1], "Authorization"), "<none>");
    EXPECT_TRUE(plain.requests().empty()) << "a redirect moved the request to plain http";
}

// A route that leads anywhere but the loopback address is ignored, with a line.
TEST(ServiceClient, ATestRouteOnlyLeadsToLoopback) {
    ServicePeer peer("route", json::array({{{"status", 200}}}));
    test_support::LogCapture log;
    ServiceUser user("service_client_route", {"service.halcyte.example:443:192.0.2.7:443", peer.route("other.halcyte.example")});
    std::string body;
    EXPECT_EQ(service::httpSend("GET", "https://other.halcyte.example/v1/x", "", {}, 4000, true).status, 200);
    EXPECT_EQ(log.count("NET TEST ROUTE ignored host=service.halcyte.example to=192.0.2.7:443"), 1u);
    EXPECT_EQ(log.count("NET TEST ROUTE host=other.halcyte.example"), 1u);
}

}  // namespace

namespace {

// The exchange itself, as the downloads will use it: a sink takes the body as it comes and
// may stop it; a cancel flag set from another thread ends a silent exchange at once.
TEST(HttpExchange, ASinkTakesTheBodyAndACancelEndsTheExchange) {
    ServicePeer peer("exchange", json::array({{{"status", 200}, {"bodySize", 3 * 1024 * 1024}},
                                              {{"status", 200}, {"bodySize", 3 * 1024 * 1024}},
                                              {{"silent", true}}}));
    http_exchange::Request request;
    request.url = "https://files.halcyte.example/big";
    request.connectTo = {peer.route("files.halcyte.example")};
    request.extraCaFile = service_test::trustedAuthority().caPem.string();
    request.timeoutMs = 60000;
    request.bodyCap = 8 * 1024 * 1024;
    std::size_t sunk = 0;
    request.sink = [&](std::string_view chunk) {
        sunk += chunk.size();
        return true;
    };
    http_exchange::Response whole = http_exchange::send(request);
    EXPECT_EQ(whole.status, 200);
    EXPECT_TRUE(whole.body.empty());
    EXPECT_EQ(sunk, 3u * 1024 * 1024);
    sunk = 0;
    request.sink = [&](std::string_view chunk) {
        sunk += chunk.size();
        return sunk < 1024 * 1024;
    };
    EXPECT_EQ(http_exchange::send(request).status, 200) << "a sink that stops keeps what arrived";
    EXPECT_LT(sunk, 3u * 1024 * 1024);

    std::atomic<bool> cancel{false};
    request.sink = nullptr;
    request.cancel = &cancel;
    std::thread stopper([&] {
        while (peer.requests().size() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        cancel = true;
    });
    const auto start = std::chrono::steady_clock::now();
    const http_exchange::Response cancelled = http_exchange::send(request);
    stopper.join();
    EXPECT_EQ(cancelled.status, 0);
    EXPECT_EQ(cancelled.error, "cancelled");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

}  // namespace
