// The updater's HTTP layer against local HTTPS stand-ins reached through the test routes:
// the scheme rule, the status classes, the body cap, failures and the headers sent.

#include "app/process/switches.h"
#include "services/update/update_transport.h"
#include "service_peer.h"
#include "support/loopback_port.h"
#include "update_routes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

using nlohmann::json;
using namespace halcyte_update;
using service_test::ServicePeer;

using update_test::Routes;

// The three outcomes the tests tell apart: a body came back, HostUnavailable was thrown, or
// another runtime_error was thrown.
enum class Kind { body, unavailable, answered };

struct Result {
    Kind kind;
    std::string text;  // the body, or the failure's message
};

// Folds the return value and both kinds of exception into one Result, so a table row can state
// success and failure alike. HostUnavailable is caught ahead of the general runtime_error, which
// keeps the two kinds apart; an exception of another type leaves this function and fails the test.
Result get(const std::string& url, const std::string& proxy = "system", std::size_t cap = 1048576) {
    try {
        return {Kind::body, httpGetText(url, proxy, cap)};
    } catch (const HostUnavailable& error) {
        return {Kind::unavailable, error.what()};
    } catch (const std::runtime_error& error) {
        return {Kind::answered, error.what()};
    }
}

std::string headerValue(const json& request, const std::string& name) {
    for (const auto& h : request["headers"])
        if (h[0] == name) return h[1];
    return "<none>";
}

TEST(UpdateTransport, SchemeStatusCapAndFailures) {
    ServicePeer plain("update_plain", json::array({{{"status", 200}, {"body", "plain"}}}), service_test::Mode::plainHttp);
    // The answers are used up in order, one for each request that arrives, so this list and the
    // rows below must be changed together. The second redirect takes two answers, the 302 and then
    // "moved", while the redirect to plain http takes one because it is not followed.
    ServicePeer secure("update_secure",
                       json::array({{{"status", 200}, {"body", "fine"}},
                                    {{"status", 404}},
                                    {{"status", 503}},
                                    {{"status", 400}},
                                    {{"status", 302}, {"headers", {{"Location", "http://plain.halcyte.example/x"}}}},
                                    {{"status", 302}, {"headers", {{"Location", "https://updates.halcyte.example/moved"}}}},
                                    {{"status", 200}, {"body", "moved"}},
                                    {{"status", 200}, {"bodySize", 1048576}},
                                    {{"status", 200}, {"bodySize", 1048577}},
                                    {{"status", 200}, {"bodySize", 200000}, {"cut", true}}}));
    ServicePeer untrusted("update_untrusted", json::array({{{"status", 200}}}), service_test::Mode::https,
                          service_test::untrustedAuthority());
    // The peers come first because their ports go into the routes, and the reverse order of
    // destruction removes the routes before the peers go away.
    Routes routes({secure.route("updates.halcyte.example"), plain.route("plain.halcyte.example", 80),
                   untrusted.route("other-ca.halcyte.example")});
    const std::string base = "https://updates.halcyte.example/halcyte/stable/studio/latest.json?t=1";
    // A name with a label longer than DNS allows fails inside the resolver, before any query.
    const std::string nowhere = "https://" + std::string(64, 'n') + ".halcyte.example/x";
    // Upper case in both scheme and host shows that the loopback exception to the HTTPS rule does
    // not depend on case.
    const std::string local = "HTTP://LOCALHOST:" + std::to_string(plain.port()) + "/x";
    // Rows that use base run against the secure peer's next answer, so their order is part of the
    // test. 404 and 503 count as unavailable, while 400 and an unfollowed 302 count as answered. A
    // body of 1048576 bytes just fits the cap and one byte more is refused. The cut body is
    // reported as unavailable, although its status was 200.
    const struct {
        std::string url;
        Kind kind;
        std::string text;
        std::size_t cap = 1048576;
    } rows[] = {
        {"http://plain.halcyte.example/x", Kind::answered, "refusing a non-HTTPS update URL: http://plain.halcyte.example/x"},
        {local, Kind::body, "plain"},
        {base, Kind::body, "fine"},
        {base, Kind::unavailable, "HTTP 404 for " + base},
        {base, Kind::unavailable, "HTTP 503 for " + base},
        {base, Kind::answered, "HTTP 400 for " + base},
        {base, Kind::answered, "HTTP 302 for " + base},
        {base, Kind::body, "moved"},
        {base, Kind::body, std::string(1048576, 'x')},
        {base, Kind::answered, "response too large"},
        {base, Kind::unavailable, "HTTP read failed (error 18)"},
        {nowhere, Kind::unavailable, "HTTP request failed (error 12007, server name not resolved) for " + nowhere},
        {"https://other-ca.halcyte.example/x", Kind::unavailable,
         "HTTP request failed (error 12175, TLS certificate rejected) for https://other-ca.halcyte.example/x"},
    };
    for (const auto& r : rows) {
        // One expected text is a whole mebibyte, so the trace shows just its first 80 characters.
        SCOPED_TRACE(r.url + " -> " + r.text.substr(0, 80));
        // The environment names dead proxies here, so these fetches succeed only if " None " is
        // taken as a direct connection despite its spaces and capital.
        const Result result = get(r.url, " None ", r.cap);
        EXPECT_EQ(static_cast<int>(result.kind), static_cast<int>(r.kind));
        EXPECT_EQ(result.text, r.text);
    }
    // Plain HTTP reached only the loopback address, and the certificate of another CA never
    // let a request through.
    ASSERT_EQ(plain.requests().size(), 1u);
    // The certificate is refused during the TLS handshake, before a request could be sent, so this
    // peer has recorded nothing.
    EXPECT_TRUE(untrusted.requests().empty());
    const auto requests = secure.requests();
    // Nine rows with base send one request each and the followed redirect adds one, which makes
    // ten. The assertion also has to stop the test before the indexes below are used.
    ASSERT_EQ(requests.size(), 10u) << "the redirect to plain http was not followed";
    EXPECT_EQ(requests[0]["path"], "/halcyte/stable/studio/latest.json?t=1");
    // Requests 0 to 5 are the first six rows with base, the last of them being the https redirect,
    // so index 6 is the request that followed it.
    EXPECT_EQ(requests[6]["path"], "/moved");
    // The loop includes the redirected request, so the headers have to survive a followed redirect
    // too.
    for (const auto& request : requests) {
        EXPECT_EQ(headerValue(request, "User-Agent"), "Halcyte-Updater/1");
        EXPECT_EQ(headerValue(request, "Cache-Control"), "no-cache");
        EXPECT_EQ(headerValue(request, "Pragma"), "no-cache");
        EXPECT_EQ(headerValue(request, "Range"), "<none>");
    }
}

// The proxy setting: a host and port is a named proxy, "system" takes the environment's
// proxy variables, and None (whatever its spaces and case) goes direct.
TEST(UpdateTransport, TheProxySettingChoosesTheWay) {
    // Two of the rows below fetch from this peer, once through the named proxy and once through
    // the environment's.
    ServicePeer secure("update_proxied", json::array({{{"status", 200}, {"body", "through"}}}));
    const std::filesystem::path folder = test_support::freshFolder("update_connect_proxy");
    const std::filesystem::path proxyLog = folder / "targets.txt";
    // The last argument maps the requested host and port to the peer's real loopback port. The
    // test host has no route of its own, so this mapping is its way to the peer.
    test_support::LiveProcess proxy(peers::resolve("python3"),
                                    {HALCYTE_SOURCE_DIR "/tests/peers/connect_proxy.py", proxyLog.string(),
                                     "proxied.halcyte.example:443=127.0.0.1:" + std::to_string(secure.port())});
    const auto line = proxy.waitForLine("CONNECT PROXY port=");
    ASSERT_TRUE(line);
    const std::string address = "127.0.0.1:" + line->substr(std::string("CONNECT PROXY port=").size());
    // Routes must be built before https_proxy is set, because its constructor writes a dead proxy
    // into that same variable. Its destructor also unsets the variable, so the value below does
    // not outlast the test.
    Routes routes({});
    ::setenv("https_proxy", ("http://" + address).c_str(), 1);
    // The log is read from its start on each call, so the result is the running list over all rows
    // so far.
    const auto targets = [&] {
        std::vector<std::string> out;
        std::ifstream in(proxyLog);
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    };
    const std::string proxied = "https://proxied.halcyte.example/x";
    const std::string nowhere = "https://" + std::string(64, 'n') + ".halcyte.example/x";
    // The targets add up from row to row: one after the named proxy, two after "System", and still
    // two after " None ". That unchanged list, with a resolver error on this side, proves that the
    // last row did not go through the proxy.
    const struct {
        std::string proxy, url;
        std::string text;
        std::vector<std::string> targets;  // all the proxy has seen after the row
    } rows[] = {
        {address, proxied, "through", {"proxied.halcyte.example:443"}},
        {"System", proxied, "through", {"proxied.halcyte.example:443", "proxied.halcyte.example:443"}},
        {" None ", nowhere, "HTTP request failed (error 12007, server name not resolved) for " + nowhere,
         {"proxied.halcyte.example:443", "proxied.halcyte.example:443"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE("proxy '" + r.proxy + "'");
        EXPECT_EQ(get(r.url, r.proxy).text, r.text);
        EXPECT_EQ(targets(), r.targets);
    }
}

// The open exchange: an open Range without the no-cache pair, the body read whole in pieces,
// and a reader that stops on the cancel flag.
TEST(UpdateTransport, AnOpenExchangeReadsARangeAndStopsOnCancel) {
    ServicePeer secure("update_range", json::array({{{"status", 206}, {"bodySize", 300000}, {"trickle", {3, 0.05}}},
                                                    {{"status", 200}, {"bodySize", 300000}}}));
    Routes routes({secure.route("updates.halcyte.example")});
    const std::string address = "https://updates.halcyte.example/halcyte/stable/studio/files/setup.run";
    // The 1000 is the offset to resume from and becomes "bytes=1000-". The final false leaves out
    // the no-cache headers that httpGetText sends.
    auto partial = openUpdateRequest(address, "system", 1000, false);
    EXPECT_EQ(partial->status, 206u);
    // Text already present must stay, since the reader appends. The result has 300004 characters
    // against a limit of 300000, so the limit applies to the bytes read and not to the length of
    // the string.
    std::string text = "kept";
    readResponseText(*partial, text, 300000);
    EXPECT_EQ(text, "kept" + std::string(300000, 'x'));

    auto cancelled = openUpdateRequest(address, "system", 0, false);
    // The flag is set before reading starts, so the reader must notice it before it appends a
    // first piece; the string is checked for that below.
    std::atomic<bool> cancel{true};
    std::string nothing;
    // EXPECT_THROW checks the type alone, so the inner handler compares the message and then
    // rethrows for the outer check.
    EXPECT_THROW(
        try { readResponseText(*cancelled, nothing, 300000, &cancel); } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "canceled");
            throw;
        },
        std::runtime_error);
    EXPECT_TRUE(nothing.empty());

    const auto requests = secure.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(headerValue(requests[0], "Range"), "bytes=1000-");
    EXPECT_EQ(headerValue(requests[0], "Cache-Control"), "<none>");
    // An offset of 0 asks for the whole file, so no Range header is sent at all.
    EXPECT_EQ(headerValue(requests[1], "Range"), "<none>");
}

// A number with a known meaning gets words after it; another, such as 12152 here, is printed alone
// so that the message still identifies the failure.
TEST(UpdateTransport, DescribesTheKnownFailureNumbers) {
    const struct {
        int number;
        const char* text;
    } rows[] = {
        {12002, "HTTP read failed (error 12002, timed out)"},
        {12007, "HTTP read failed (error 12007, server name not resolved)"},
        {12029, "HTTP read failed (error 12029, cannot connect)"},
        {12030, "HTTP read failed (error 12030, connection reset)"},
        {12175, "HTTP read failed (error 12175, TLS certificate rejected)"},
        {12152, "HTTP read failed (error 12152)"},
    };
    for (const auto& r : rows) EXPECT_EQ(describeHttpFailure("HTTP read", r.number), r.text);
}

}  // namespace
